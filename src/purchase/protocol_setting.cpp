#include <windows.h>

#include <cstdint>

#include "purchase/purchase_transaction.h"
#include "registry/registry_entry.h"
#include "registry/registry_root.h"

namespace {

// The number stored at place, when it is one.
bool ReadNumber(const RegistryPlace& place, std::uint32_t& number) {
  const CRegistryEntry entry(place.root, ProductRootKeyPath(), kProtocolValue, RegistryAccess::kRead, place.view);
  std::uint8_t raw[8] = {};
  DWORD size = sizeof raw;
  DWORD type = REG_NONE;
  if (!entry.Query(raw, size, type) || type != REG_DWORD || size != 4) return false;
  number =
      std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 | std::uint32_t(raw[2]) << 16 | std::uint32_t(raw[3]) << 24;
  return true;
}

}  // namespace

ProtocolVersion ReadProtocolSetting() {
  try {
    // Read only: the setting is the operator's or the vendor's to write. The
    // user's own, else the machine's; a value of another type or size
    // counts as absent.
    for (const RegistryPlace& place : ProductReadPlaces()) {
      std::uint32_t number = 0;
      if (ReadNumber(place, number)) return number == 1 ? ProtocolVersion::kVersion1 : kDefaultProtocolVersion;
    }
  } catch (...) {
    // An unreadable setting asks for nothing: version 2.
  }
  return kDefaultProtocolVersion;
}
