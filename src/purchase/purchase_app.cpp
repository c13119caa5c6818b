#include "purchase/purchase_app.h"

#include "bignum.h"
#include "cartwell.h"

CPurchaseApp theApp;

bool CPurchaseApp::InitInstance() {
  // The integer library's own faults end in the purchase's failure (its
  // session catches them), never in the end of the host's process.
  bn_set_misuse_handler(bn_throw_misuse);
  UpdateRegistry12();
  return true;
}
