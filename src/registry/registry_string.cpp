#include "registry/registry_string.h"

#include <algorithm>
#include <cstring>

CRegistryString::CRegistryString(const std::string& name, const std::string& defaultText)
    : CRegistryValue(name) {
  SetDefault(defaultText);
}

CRegistryString::CRegistryString(HKEY root, const std::string& path, const std::string& name)
    : CRegistryValue(root, path, name) {}

std::string CRegistryString::FromRaw(const std::uint8_t* raw, DWORD size) {
  // Up to the first zero byte, never past the bytes read.
  const auto* text = reinterpret_cast<const char*>(raw);
  return std::string(text, strnlen(text, std::min<DWORD>(size, kRegistryRawSize)));
}

void CRegistryString::ToRaw(const std::string& value, std::uint8_t* raw) {
  const std::size_t n = RawSize(value);
  std::memcpy(raw, value.data(), n);
  raw[n] = 0;
}

DWORD CRegistryString::RawSize(const std::string& value) {
  return static_cast<DWORD>(std::min(value.size(), kMaxLength));
}
