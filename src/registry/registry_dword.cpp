#include "registry/registry_dword.h"

CRegistryDword::CRegistryDword(const std::string& valueName, std::uint32_t defaultNumber)
    : CRegistryDword(kMachinePlace, valueName, defaultNumber) {}

CRegistryDword::CRegistryDword(const RegistryPlace& place, const std::string& valueName, std::uint32_t defaultNumber)
    : CRegistryValue(place, valueName, defaultNumber) {}

std::uint32_t CRegistryDword::FromRaw(const std::uint8_t* raw, DWORD) {
  // The raw buffer is zeroed and at least four bytes long, so a short value
  // reads as its bytes followed by zeros.
  return std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 | std::uint32_t(raw[2]) << 16 |
         std::uint32_t(raw[3]) << 24;
}

void CRegistryDword::ToRaw(const std::uint32_t& value, std::uint8_t* raw) {
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

DWORD CRegistryDword::RawSize(const std::uint32_t&) { return 4; }
