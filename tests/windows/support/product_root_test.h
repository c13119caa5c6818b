#pragma once
// Fixture of every test that touches the product registry: both version
// roots are deleted before and after each test. Such tests take the CTest
// lock product_root.
#include <gtest/gtest.h>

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

}  // namespace wintest
