/*
 * Loads cartwell.dll from the running program's own folder and keeps it for the life of the
 * CComponent; failures are kept as text in error_.
 */
#include "component.h"

namespace {

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string folder(path, n);
  const auto slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace

CComponent::CComponent() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) {
    error_ = "cannot find the folder of this program";
    return;
  }
  const std::string path = folder + "cartwell.dll";
  module_ = LoadLibraryA(path.c_str());
  if (!module_) error_ = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
}

CComponent::~CComponent() {
  // Pointers obtained from Find must not be called after this.
  if (module_) FreeLibrary(module_);
}

FARPROC CComponent::Find(const char* name) {
  FARPROC proc = module_ ? GetProcAddress(module_, name) : nullptr;
  if (!proc) error_ = std::string("cartwell.dll has no export ") + name;
  return proc;
}
