#include <windows.h>

#include <cstdint>

#include "purchase/purchase_transaction.h"
#include "registry/registry_entry.h"
#include "registry/registry_root.h"

ProtocolVersion ReadProtocolSetting() {
  try {
    // Read only: the setting is the operator's or the vendor's to write.
    CRegistryEntry entry(HKEY_LOCAL_MACHINE, ProductRootKeyPath(), kProtocolValue);
    std::uint8_t raw[8] = {};
    DWORD size = sizeof raw;
    DWORD type = REG_NONE;
    if (entry.Query(raw, size, type) && type == REG_DWORD && size == 4) {
      const std::uint32_t number = std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 |
                                   std::uint32_t(raw[2]) << 16 | std::uint32_t(raw[3]) << 24;
      if (number == 1) return ProtocolVersion::kVersion1;
    }
  } catch (...) {
    // An unreadable setting asks for nothing: version 2.
  }
  return kDefaultProtocolVersion;
}
