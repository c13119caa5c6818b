#pragma once
// The version marker "v" under the product root: any non-empty text means the
// store holds records of the current encryption (or none).

inline constexpr char kVersionMarkerName[] = "v";
inline constexpr char kCurrentVersionMarker[] = "2.0";

// Writes "2.0" when the marker is missing or empty; any other text stays.
void MarkStoreCurrent();
