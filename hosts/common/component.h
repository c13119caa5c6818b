#pragma once
// cartwell.dll loaded at run time, with its exports looked up by name.
#include <windows.h>

#include <string>

#include "cartwell.h"

class CComponent {
 public:
  // Loads cartwell.dll from the folder of this program (never from the search
  // path, so no other cartwell.dll can be slipped in).
  CComponent();
  ~CComponent();
  CComponent(const CComponent&) = delete;
  CComponent& operator=(const CComponent&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  const std::string& Error() const { return error_; }

  // The export, or null (with Error() set) when the DLL does not have it.
  FARPROC Find(const char* name);

 private:
  HMODULE module_ = nullptr;
  std::string error_;
};
