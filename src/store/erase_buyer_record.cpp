// EraseBuyerRecord: the twelve values go, wherever they are; the version
// marker stays.
#include "registry/registry_entry.h"
#include "registry/registry_errors.h"
#include "registry/registry_root.h"
#include "store/buyer_store.h"

namespace {

constexpr const char* kRecordValues[] = {"compname", "email", "actnum", "name",    "addr",     "tel",
                                         "cname",    "caddr", "ctel",   "cardnum", "cardtype", "carddt"};

bool HoldsRecordValues(const RegistryPlace& place, const std::string& path) {
  for (const char* name : kRecordValues)
    if (CRegistryEntry(place.root, path, name, RegistryAccess::kRead, place.view).Exists()) return true;
  return false;
}

// Deletes what the place holds. One value that is gone already is erased,
// not a failure: a record without a card number must still lose its card
// type and expiry. False when the key or a value could not be changed.
bool EraseAt(const RegistryPlace& place, const std::string& path) {
  if (!HoldsRecordValues(place, path)) return true;
  try {
    bool erased = true;
    for (const char* name : kRecordValues) {
      CRegistryEntry value(place.root, path, name, RegistryAccess::kModify, place.view);
      if (value.Remove() != ERROR_SUCCESS) erased = false;
    }
    return erased;
  } catch (const CRegistryECreate&) {
    return false;
  }
}

}  // namespace

EraseOutcome EraseBuyerRecord() {
  const std::string path = ProductRootKeyPath();
  EraseOutcome outcome = EraseOutcome::kErased;
  for (const RegistryPlace& place : ProductReadPlaces()) {
    if (EraseAt(place, path)) continue;
    // The user's own record must go; the machine's may be out of reach of
    // a host without elevation, and then only an administrator can remove it.
    if (place == kUserPlace) throw CRegistryEDel();
    outcome = EraseOutcome::kMachineRecordKept;
  }
  return outcome;
}
