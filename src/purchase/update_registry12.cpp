// UpdateRegistry12: carries the previous version's stored data over to the
// current registry root while the current one holds no record.
#include <vector>

#include "cartwell.h"
#include "purchase/root_settings_step.h"
#include "registry/registry_key.h"
#include "registry/registry_root.h"
#include "registry/registry_string.h"
#include "store/key_handle.h"
#include "store/registry_migration.h"
#include "store/version_marker.h"

namespace {
// The previous version's root: the current one with its version before.
std::string PreviousRootPath() {
  return "Software\\" + RegistryCompany + "\\" + RegistryProduct + "\\" + kPreviousRootVersion;
}

std::string TextAt(const RegistryPlace& place, const char* name) {
  try {
    CRegistryString value(place.root, ProductRootKeyPath(), name, place.view);
    return value.Get();
  } catch (...) {
    return {};  // absent or unreadable: nothing there to keep
  }
}

// The current root holds a record, or has held one of the current version:
// a marker stays after Erase Info, and the older record must not come back
// after the buyer erased the newer one. An installer's settings alone do not
// count.
bool CurrentStoreInUse() {
  for (const RegistryPlace& place : ProductReadPlaces())
    if (!TextAt(place, "name").empty() || !TextAt(place, kVersionMarkerName).empty()) return true;
  return false;
}

// The previous version kept its tree under the machine's root only.
std::vector<RegistryPlace> PreviousPlaces() {
  std::vector<RegistryPlace> places;
  for (const RegistryPlace& place : ProductReadPlaces())
    if (place.root == HKEY_LOCAL_MACHINE) places.push_back(place);
  return places;
}

bool Opens(const RegistryPlace& place, const std::string& path) {
  CKeyHandle key;
  return RegOpenKeyExA(place.root, path.c_str(), 0, KEY_READ | place.view, key.out()) == ERROR_SUCCESS;
}

// The machine's root when this host may write it, else the user's.
RegistryPlace Destination() {
  try {
    CRegistryKey key(kMachinePlace.root, ProductRootKeyPath(), RegistryAccess::kWrite, kMachinePlace.view);
    return kMachinePlace;
  } catch (...) {
    return kUserPlace;
  }
}

}  // namespace

extern "C" int32_t CARTWELL_CALL UpdateRegistry12(void) {
  SetRegistryRoot();
  try {
    if (CurrentStoreInUse()) return 0;
    const std::string previous = PreviousRootPath();
    for (const RegistryPlace& source : PreviousPlaces()) {
      if (!Opens(source, previous)) continue;
      CopyRegistryTree(source.root, previous, source.view, Destination(), ProductRootKeyPath());
      return 0;
    }
  } catch (...) {
    // Runs at load time too: nothing may escape, and the failure is quiet.
  }
  return 0;
}
