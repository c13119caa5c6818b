#pragma once
// The component's application object: one global instance, started by the
// DLL's entry point when a host loads the component.
#include "framework/application.h"

class CPurchaseApp : public framework::CApplication {
 public:
  // Makes the integer library's faults exceptions, then moves the data of
  // the previous version before the host can call anything; start-up
  // succeeds whatever the migration finds.
  bool InitInstance() override;
};

extern CPurchaseApp theApp;
