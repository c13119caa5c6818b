/*
 * Fills shared globals, so it must run before registry values are opened.
 */
#include "purchase/root_settings_step.h"

#include "registry/registry_root.h"

void SetRegistryRoot() {
  RegistryCompany = "Halvorn";
  RegistryProduct = "Zorin";
  RegistryVersion = "1.2";
}
