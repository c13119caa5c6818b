#include "registry/registry_root.h"

#include "registry/registry_errors.h"
#include "registry/registry_key.h"

std::string RegistryCompany = "Halvorn Group";
std::string RegistryProduct = "undefined";
std::string RegistryVersion;

std::string ProductRegistryPath() {
  if (RegistryProduct == "undefined") throw CRegistryEName();
  return RegistryProduct + "\\" + RegistryVersion;
}

std::string ProductRootKeyPath() { return "Software\\" + RegistryCompany + "\\" + ProductRegistryPath(); }

const std::vector<RegistryPlace>& ProductReadPlaces() {
#ifdef _WIN64
  static const std::vector<RegistryPlace> places{kUserPlace, kMachinePlace, kOldMachinePlace};
#else
  static const std::vector<RegistryPlace> places{kUserPlace, kMachinePlace};
#endif
  return places;
}

bool CanWriteMachineRoot() {
  try {
    CRegistryKey key(kMachinePlace.root, ProductRootKeyPath(), RegistryAccess::kWrite, kMachinePlace.view);
    return true;
  } catch (const CRegistryECreate&) {
    return false;
  }
}

RegistryPlace ProductWritePlace(const std::string& heldValue) {
  const std::string path = ProductRootKeyPath();
  HKEY key = nullptr;
  if (RegOpenKeyExA(kUserPlace.root, path.c_str(), 0, KEY_QUERY_VALUE | kUserPlace.view, &key) == ERROR_SUCCESS) {
    const LONG r = RegQueryValueExA(key, heldValue.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) return kUserPlace;
  }
  return CanWriteMachineRoot() ? kMachinePlace : kUserPlace;
}
