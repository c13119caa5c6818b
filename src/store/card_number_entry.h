#pragma once
// The raw entry of the encrypted card number, "cardnum" under the product
// root of a place. It has no default: a missing card number stays missing.
#include <windows.h>

#include <string>

#include "registry/registry_entry.h"
#include "registry/registry_root.h"

inline constexpr char kCardNumberValueName[] = "cardnum";

class CCardNumberEntry : public CRegistryEntry {
 public:
  // The same key as the typed values' "Software\..." (key names ignore case).
  CCardNumberEntry(const RegistryPlace& place, RegistryAccess access)
      : CRegistryEntry(place.root, "SOFTWARE\\" + RegistryCompany + "\\" + ProductRegistryPath(), kCardNumberValueName,
                       access, place.view) {}
};
