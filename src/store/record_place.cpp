#include "store/record_place.h"

#include "registry/registry_string.h"

std::optional<RegistryPlace> RecordPlace() {
  for (const RegistryPlace& place : ProductReadPlaces()) {
    CRegistryString name(place, kRecordNameValue, "");
    if (!name.Get().empty()) return place;
  }
  return std::nullopt;
}

RegistryPlace RecordWritePlace() { return ProductWritePlace(kRecordNameValue); }
