#pragma once
// Fixture of every test that touches the product registry: both version
// roots are deleted before and after each test. Such tests take the CTest
// lock product_root.
#include <gtest/gtest.h>

#include "support/raw_registry.h"

namespace wintest {

inline constexpr char kProductRoot[] = "Software\\Halvorn\\Zorin\\1.2";
inline constexpr char kPreviousRoot[] = "Software\\Halvorn\\Zorin\\1.0";
inline constexpr char kProductKey[] = "Software\\Halvorn\\Zorin";

void DeleteProductRoots();

class ProductRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// A ProductRootTest fixture whose product root can be neither opened nor
// created, the machine's nor the user's: after the fixture's own set-up,
// Software\Halvorn\Zorin is made volatile under both, and a volatile key
// takes no non-volatile children.
template <class Fixture>
class WithUncreatableProductRoot : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      DeleteTree(kProductKey, root);
      CreateKey(kProductKey, true, root);
    }
  }
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) DeleteTree(kProductKey, root);
    Fixture::TearDown();
  }
};

}  // namespace wintest
