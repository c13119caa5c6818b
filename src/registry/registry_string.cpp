#include "registry/registry_string.h"

#include <algorithm>
#include <cstring>

#include "registry/registry_errors.h"

CRegistryString::CRegistryString(const std::string& valueName, const std::string& defaultText)
    : CRegistryString(kMachinePlace, valueName, defaultText) {}

CRegistryString::CRegistryString(const RegistryPlace& place, const std::string& valueName,
                                 const std::string& defaultText)
    : CRegistryValue(place, valueName, defaultText) {}

CRegistryString::CRegistryString(HKEY rootKey, const std::string& keyPath, const std::string& valueName, REGSAM keyView)
    : CRegistryValue(rootKey, keyPath, valueName, keyView) {}

std::string CRegistryString::FromRaw(const std::uint8_t* raw, DWORD size) {
  // Up to the first zero byte, never past the bytes read. Data that fills the
  // whole buffer without one is a text longer than any this class holds.
  const auto* text = reinterpret_cast<const char*>(raw);
  const std::size_t length = strnlen(text, std::min<DWORD>(size, kRegistryRawSize));
  if (length > kMaxLength) throw CRegistryEType();
  return std::string(text, length);
}

void CRegistryString::ToRaw(const std::string& value, std::uint8_t* raw) {
  const std::size_t n = RawSize(value);
  std::memcpy(raw, value.data(), n);
  raw[n] = 0;
}

DWORD CRegistryString::RawSize(const std::string& value) {
  return static_cast<DWORD>(std::min(value.size(), kMaxLength));
}
