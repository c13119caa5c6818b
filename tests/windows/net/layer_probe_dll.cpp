// A DLL with the socket layer linked in, as cartwell.dll has it: its one
// export makes the layer's hidden window, so a test can unload the DLL
// while the window lives.
#include "host_address.h"
#include "winsock_layer.h"

extern "C" __declspec(dllexport) HWND MakeLayerWindow() {
  try {
    CHostAddress address("127.0.0.1", 1);
    return HiddenWindow();
  } catch (...) {
    return nullptr;
  }
}
