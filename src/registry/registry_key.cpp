/*
 * Opens a key on construction and closes it on destruction. The access mode decides what a failure
 * means: reading leaves a null handle, writing creates the key or throws, and modifying accepts
 * only an absent key. Users of the handle must therefore test it first.
 */
#include "registry/registry_key.h"

#include "registry/registry_errors.h"

namespace {

// A constructor that throws runs no destructor, so a failed call must leave
// no handle behind: the system sets none on failure.
LONG OpenKey(HKEY root, const std::string& path, REGSAM rights, HKEY& handle) {
  return RegOpenKeyExA(root, path.c_str(), 0, rights, &handle);
}

LONG CreateKey(HKEY root, const std::string& path, REGSAM rights, HKEY& handle) {
  char noClass[] = "";
  // Creates missing parent keys too, and the key survives a restart.
  return RegCreateKeyExA(root, path.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, rights, nullptr, &handle, nullptr);
}

}  // namespace

CRegistryKey::CRegistryKey(HKEY rootKey, const std::string& keyPath, RegistryAccess access, REGSAM view)
    : root(rootKey), path(keyPath) {
  switch (access) {
    case RegistryAccess::kRead:
      // Access denied looks the same as an absent key here.
      if (OpenKey(root, path, KEY_READ | view, handle) != ERROR_SUCCESS) handle = nullptr;
      return;
    case RegistryAccess::kWrite:
      if (OpenKey(root, path, KEY_SET_VALUE | view, handle) == ERROR_SUCCESS) return;
      if (CreateKey(root, path, KEY_SET_VALUE | view, handle) == ERROR_SUCCESS) return;
      handle = nullptr;
      throw CRegistryECreate();
    case RegistryAccess::kModify: {
      const LONG r = OpenKey(root, path, KEY_SET_VALUE | view, handle);
      if (r == ERROR_SUCCESS) return;
      handle = nullptr;
      // Only absence may pass quietly: CRegistryEntry::Remove takes a null handle as already
      // deleted, so a refused open must throw.
      if (r != ERROR_FILE_NOT_FOUND) throw CRegistryECreate();
      return;
    }
  }
}

CRegistryKey::~CRegistryKey() {
  if (handle) RegCloseKey(handle);
}
