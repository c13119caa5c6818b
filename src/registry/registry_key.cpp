#include "registry/registry_key.h"

#include "registry/registry_errors.h"

namespace {
constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;
}

CRegistryKey::CRegistryKey(HKEY rootKey, const std::string& keyPath) : root(rootKey), path(keyPath) {
  if (RegOpenKeyExA(root, path.c_str(), 0, kAccess, &handle) == ERROR_SUCCESS) return;
  // A constructor that throws runs no destructor, so whatever a failed call
  // left in handle is never closed.
  char noClass[] = "";
  if (RegCreateKeyExA(root, path.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    throw CRegistryECreate();
}

CRegistryKey::~CRegistryKey() {
  if (handle) RegCloseKey(handle);
}
