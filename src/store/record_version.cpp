// The version marker and the presence of a record.
#include "registry/registry_string.h"
#include "store/buyer_store.h"
#include "store/version_marker.h"

void MarkStoreCurrent() {
  CRegistryString marker(kVersionMarkerName, "");
  if (marker.Get().empty()) marker.Set(kCurrentVersionMarker);
}

bool CheckRecordVersion() {
  CRegistryString marker(kVersionMarkerName, "");
  if (!marker.Get().empty()) return false;
  // Marking a store that still holds an old record would send its buyer to
  // the password dialog, where no password can open that record; the save
  // of the new record marks it instead.
  if (!HasBuyerRecord()) marker.Set(kCurrentVersionMarker);
  return true;
}

bool HasBuyerRecord() {
  CRegistryString name("name", "");
  return !name.Get().empty();
}
