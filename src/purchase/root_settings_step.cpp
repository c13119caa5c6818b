/*
 * Assigns the three root parts from constants, so repeated calls change nothing.
 */
#include "purchase/root_settings_step.h"

#include "registry/registry_root.h"

void SetRegistryRoot() {
  RegistryCompany = kRootCompany;
  RegistryProduct = kRootProduct;
  RegistryVersion = kRootVersion;
}
