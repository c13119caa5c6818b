#pragma once
// The product registry root: HKEY_LOCAL_MACHINE\Software\<company>\<product>\<version>.
// The three parts are process-wide and set by every exported operation before
// it makes a registry object.
#include <string>

extern std::string RegistryCompany;  // initially "Halvorn Group"
extern std::string RegistryProduct;  // initially "undefined": not set yet
extern std::string RegistryVersion;  // initially empty

// RegistryProduct + "\" + RegistryVersion. Throws CRegistryEName while the
// product is still "undefined" (exact comparison).
std::string ProductRegistryPath();

// "Software\" + RegistryCompany + "\" + ProductRegistryPath(): the product
// root's path under HKEY_LOCAL_MACHINE. Throws CRegistryEName likewise.
std::string ProductRootKeyPath();
