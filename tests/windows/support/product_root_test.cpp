/*
 * Deletes both version roots around each test; a failure during set-up keeps the test body from
 * running.
 */
#include "support/product_root_test.h"

#include "support/raw_registry.h"

namespace wintest {

void DeleteProductRoots() {
  DeleteTree(kProductRoot);
  DeleteTree(kPreviousRoot);
}

void ProductRootTest::SetUp() { ASSERT_NO_FATAL_FAILURE(DeleteProductRoots()); }

void ProductRootTest::TearDown() { DeleteProductRoots(); }

}  // namespace wintest
