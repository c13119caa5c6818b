#pragma once
// The name of the module (DLL or program) that holds the framework code.
#include <windows.h>

#include <string>

namespace framework {

// Handle of the module this code is linked into: the component DLL when the
// framework lives in it, the program otherwise.
HMODULE CurrentModule();

// File name of that module without folder and extension ("cartwell" for
// cartwell.dll). Empty if the system cannot tell.
std::string ModuleName();

}  // namespace framework
