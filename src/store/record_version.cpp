// The version marker and the presence of a record.
#include "registry/registry_string.h"
#include "registry/registry_value.h"
#include "store/buyer_store.h"
#include "store/record_place.h"
#include "store/version_marker.h"

void MarkStoreCurrent(const RegistryPlace& place) {
  CRegistryString marker(place, kVersionMarkerName, "");
  if (marker.Get().empty()) marker.Set(kCurrentVersionMarker);
}

bool CheckRecordVersion() {
  // A record counts with the marker beside it.
  if (const std::optional<RegistryPlace> place = RecordPlace()) {
    CRegistryString marker(*place, kVersionMarkerName, "");
    // Marking a store that still holds an old record would send its buyer
    // to the password dialog, where no password can open that record; the
    // save of the new record marks it instead.
    return marker.Get().empty();
  }
  if (!LookUpSetting<CRegistryString>(kVersionMarkerName, std::string()).empty()) return false;
  MarkStoreCurrent(ProductWritePlace(kVersionMarkerName));
  return true;
}

bool HasBuyerRecord() { return RecordPlace().has_value(); }
