// UpdateRegistry12: carries the previous version's stored data over to the
// current registry root while the current one holds no record.
#include <vector>

#include "cartwell.h"
#include "registry/registry_key.h"
#include "registry/registry_root.h"
#include "registry/registry_string.h"
#include "store/key_handle.h"
#include "store/registry_migration.h"
#include "store/version_marker.h"

namespace {
constexpr char kCurrentRoot[] = "Software\\Halvorn\\Zorin\\1.2";
constexpr char kPreviousRoot[] = "Software\\Halvorn\\Zorin\\1.0";

std::string TextAt(const RegistryPlace& place, const char* name) {
  try {
    CRegistryString value(place.root, kCurrentRoot, name, place.view);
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

bool Opens(const RegistryPlace& place, const char* path) {
  CKeyHandle key;
  return RegOpenKeyExA(place.root, path, 0, KEY_READ | place.view, key.out()) == ERROR_SUCCESS;
}

// The machine's root when this host may write it, else the user's.
RegistryPlace Destination() {
  try {
    CRegistryKey key(kMachinePlace.root, kCurrentRoot, RegistryAccess::kWrite, kMachinePlace.view);
    return kMachinePlace;
  } catch (...) {
    return kUserPlace;
  }
}

}  // namespace

extern "C" int32_t CARTWELL_CALL UpdateRegistry12(void) {
  try {
    if (CurrentStoreInUse()) return 0;
    for (const RegistryPlace& source : PreviousPlaces()) {
      if (!Opens(source, kPreviousRoot)) continue;
      CopyRegistryTree(source.root, kPreviousRoot, source.view, Destination(), kCurrentRoot);
      return 0;
    }
  } catch (...) {
    // Runs at load time too: nothing may escape, and the failure is quiet.
  }
  return 0;
}
