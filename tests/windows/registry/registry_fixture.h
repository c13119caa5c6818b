#pragma once
// Registry class tests start from a deleted product root with the root
// settings pointing at it.
#include "registry/registry_root.h"
#include "support/product_root_test.h"

class RegistryTest : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    RegistryCompany = "Halvorn";
    RegistryProduct = "Zorin";
    RegistryVersion = "1.2";
  }
};
