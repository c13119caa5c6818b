/*
 * Joins three process-wide strings into registry paths, reading them afresh on each call, so a
 * changed setting affects only paths built afterwards.
 */
#include "registry/registry_root.h"

#include "registry/registry_errors.h"

std::string RegistryCompany = "Halvorn Group";
std::string RegistryProduct = "undefined";
std::string RegistryVersion;

std::string ProductRegistryPath() {
  if (RegistryProduct == "undefined") throw CRegistryEName();
  return RegistryProduct + "\\" + RegistryVersion;
}

std::string ProductRootKeyPath() { return "Software\\" + RegistryCompany + "\\" + ProductRegistryPath(); }
