/*
 * Loads the DLL on construction and frees it on destruction, provided that loading it succeeded.
 */
#include "support/loaded_component.h"

#include "support/process_runner.h"

namespace wintest {

CLoadedComponent::CLoadedComponent(const std::string& unixPath)
    : module_(LoadLibraryA(WindowsPath(unixPath).c_str())) {}

CLoadedComponent::~CLoadedComponent() {
  if (module_) FreeLibrary(module_);
}

}  // namespace wintest
