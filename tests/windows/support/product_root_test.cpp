#include "support/product_root_test.h"

#include "support/raw_registry.h"

namespace wintest {

void DeleteProductRoots() {
  // The machine's roots in the 32-bit view (the component's), in the 64-bit
  // view (where the 64-bit component kept them before), and the user's.
  for (REGSAM view : {kView32, kView64}) {
    DeleteTree(kProductRoot, HKEY_LOCAL_MACHINE, view);
    DeleteTree(kPreviousRoot, HKEY_LOCAL_MACHINE, view);
  }
  DeleteTree(kProductRoot, HKEY_CURRENT_USER);
  DeleteTree(kPreviousRoot, HKEY_CURRENT_USER);
}

void ProductRootTest::SetUp() { ASSERT_NO_FATAL_FAILURE(DeleteProductRoots()); }

void ProductRootTest::TearDown() { DeleteProductRoots(); }

}  // namespace wintest
