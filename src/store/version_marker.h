#pragma once
// The version marker "v" beside the record: any non-empty text means the
// store holds records of the current encryption (or none).
#include "registry/registry_root.h"

inline constexpr char kVersionMarkerName[] = "v";
inline constexpr char kCurrentVersionMarker[] = "2.0";

// Writes "2.0" under place when the marker there is missing or empty; any
// other text stays.
void MarkStoreCurrent(const RegistryPlace& place);
