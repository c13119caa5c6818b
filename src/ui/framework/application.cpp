#include "framework/application.h"

namespace framework {

CApplication::CApplication() = default;

bool CApplication::InitInstance() { return true; }

void CApplication::ExitInstance() {}

bool CApplication::Attach(HINSTANCE instance) {
  instance_ = instance;
  try {
    return InitInstance();
  } catch (...) {
    // Start-up that failed by an exception refuses the load like a false.
    return false;
  }
}

void CApplication::Detach() {
  try {
    ExitInstance();
  } catch (...) {
  }
}

}  // namespace framework
