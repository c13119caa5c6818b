#pragma once
// Where the buyer record is. A host without elevation cannot write the
// machine's product root, so the record may be in the user's (the same
// names and formats); the user's record wins over the machine's.
#include <optional>

#include "registry/registry_root.h"

inline constexpr char kRecordNameValue[] = "name";

// The first of the product read places whose "name" holds a character, or
// nothing when no place holds a record.
std::optional<RegistryPlace> RecordPlace();

// Where a save goes: the user's root when it holds a record already, else
// the machine's when that can be written, else the user's.
RegistryPlace RecordWritePlace();
