/*
 * Finds the module this code is linked into and reduces its full path to a bare file name.
 */
#include "framework/module_name.h"

namespace framework {

HMODULE CurrentModule() {
  HMODULE module = nullptr;
  // Any address inside this file names the module it was linked into.
  const auto flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&CurrentModule), &module)) return nullptr;
  return module;
}

std::string ModuleName() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(CurrentModule(), path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, so an empty name is returned rather than part of
  // one.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string name(path, n);
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const auto dot = name.find_last_of('.');
  // Only the last extension goes (a.b.dll gives a.b); a leading dot stays, or the name would end
  // up empty.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace framework
