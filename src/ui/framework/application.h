#pragma once
// Base of the component's application object. The DLL's entry point hands
// the module to the one application object, which then initializes itself
// before the host can call anything.
#include <windows.h>

namespace framework {

class CApplication {
 public:
  CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Start-up work of the application; false refuses the load.
  virtual bool InitInstance();
  // Shut-down work; runs once when the module is unloaded.
  virtual void ExitInstance();

  HINSTANCE Instance() const { return instance_; }

  // Called by the module's entry point on process attach and detach.
  // Exceptions never leave these: an entry point must not throw.
  bool Attach(HINSTANCE instance);
  void Detach();

 protected:
  ~CApplication() = default;

 private:
  HINSTANCE instance_ = nullptr;
};

}  // namespace framework
