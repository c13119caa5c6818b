// UpdateRegistry12: carries the previous version's stored data over to the
// current registry root, once.
#include "cartwell.h"
#include "store/key_handle.h"
#include "store/registry_migration.h"

namespace {
constexpr char kCurrentRoot[] = "Software\\Halvorn\\Zorin\\1.2";
constexpr char kPreviousRoot[] = "Software\\Halvorn\\Zorin\\1.0";

bool KeyExists(const char* path) {
  CKeyHandle key;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.out()) == ERROR_SUCCESS;
}
}  // namespace

extern "C" int32_t CARTWELL_CALL UpdateRegistry12(void) {
  try {
    // A current root, even an empty one, means the move happened already.
    if (KeyExists(kCurrentRoot)) return 0;
    if (!KeyExists(kPreviousRoot)) return 0;
    CopyRegistryTree(HKEY_LOCAL_MACHINE, kPreviousRoot, kCurrentRoot);
  } catch (...) {
    // Runs at load time too: nothing may escape, and the failure is quiet.
  }
  return 0;
}
