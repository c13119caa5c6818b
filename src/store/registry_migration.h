#pragma once
// Copying registry trees from one place to another, through the registry API
// itself (no registry objects, no exceptions).
#include <windows.h>

#include <string>

#include "registry/registry_root.h"

// Copies parent\subkey (opened for reading only, in sourceView) with its
// values and every key below it to destinationPath under destination. Keys
// it creates get the class "Application Global Data". A value the
// destination holds already stays as it is: what an installer set there
// wins over the older tree. Failures are quiet: a source key that cannot be
// opened ends its branch; a destination that cannot be created loses only
// its own values, and the keys below it are still tried.
void CopyRegistryTree(HKEY parent, const std::string& subkey, REGSAM sourceView, const RegistryPlace& destination,
                      const std::string& destinationPath);

// Copies the values of source to destination that destination does not hold,
// in enumeration order, up to the first value whose name (more than 255
// characters) or data (more than 1000 bytes) does not fit the copy buffers.
// A refused write is skipped.
void CopyRegistryValues(HKEY source, HKEY destination);
