#pragma once
// A 32-bit number value (REG_DWORD), least significant byte first.
#include "registry/registry_value.h"

class CRegistryDword : public CRegistryValue<std::uint32_t> {
 public:
  // Under the product root of place (the machine's by default); reads as
  // defaultNumber when the value is absent or not a number, and writes
  // nothing.
  CRegistryDword(const std::string& name, std::uint32_t defaultNumber);
  CRegistryDword(const RegistryPlace& place, const std::string& name, std::uint32_t defaultNumber);

  std::uint32_t FromRaw(const std::uint8_t* raw, DWORD size) override;
  void ToRaw(const std::uint32_t& value, std::uint8_t* raw) override;
  DWORD RawSize(const std::uint32_t& value) override;
};
