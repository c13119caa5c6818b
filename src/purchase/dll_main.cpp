// Entry point of cartwell.dll. The C runtime has constructed the globals
// (root settings, application object) before this runs.
#include <windows.h>

#include "purchase/purchase_app.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Thread notifications stay on: the statically linked C++ runtime
      // frees each thread's data through them.
      return theApp.Attach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      theApp.Detach();
      return TRUE;
    default:
      return TRUE;
  }
}
