/*
 * Defines the global application object, whose start-up runs UpdateRegistry12 and reports success.
 */
#include "purchase/purchase_app.h"

#include "cartwell.h"

CPurchaseApp theApp;

bool CPurchaseApp::InitInstance() {
  UpdateRegistry12();
  return true;
}
