#pragma once
// A text value (REG_SZ), stored without a terminating zero byte and at most
// 255 characters long.
#include "registry/registry_value.h"

class CRegistryString : public CRegistryValue<std::string> {
 public:
  static constexpr std::size_t kMaxLength = kRegistryRawSize - 1;

  // Under the product root; writes defaultText when the value is absent or
  // not a text.
  CRegistryString(const std::string& name, const std::string& defaultText);
  // Under any root and path; writes nothing.
  CRegistryString(HKEY root, const std::string& path, const std::string& name);

  std::string FromRaw(const std::uint8_t* raw, DWORD size) override;
  void ToRaw(const std::string& value, std::uint8_t* raw) override;
  DWORD RawSize(const std::string& value) override;
};
