#pragma once
// A text value (REG_SZ) of at most 255 characters. Its raw size counts no
// terminating zero; the system's ANSI registry calls store one anyway when
// the byte after the text is zero, as it always is in the raw buffer.
#include "registry/registry_value.h"

class CRegistryString : public CRegistryValue<std::string> {
 public:
  static constexpr std::size_t kMaxLength = kRegistryRawSize - 1;

  // Under the product root of place (the machine's by default); reads as
  // defaultText when the value is absent or not a text, and writes nothing.
  CRegistryString(const std::string& name, const std::string& defaultText);
  CRegistryString(const RegistryPlace& place, const std::string& name, const std::string& defaultText);
  // Under any root and path, without a default.
  CRegistryString(HKEY root, const std::string& path, const std::string& name, REGSAM view = 0);

  std::string FromRaw(const std::uint8_t* raw, DWORD size) override;
  void ToRaw(const std::string& value, std::uint8_t* raw) override;
  DWORD RawSize(const std::string& value) override;
};
