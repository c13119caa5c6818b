// Composition of the product registry root from the three root settings.
#include <gtest/gtest.h>

#include "registry/registry_dword.h"
#include "registry/registry_string.h"
#include "registry_fixture.h"
#include "support/raw_registry.h"

namespace {

// The settings as the program started, taken before any test changes them.
struct InitialSettings : ::testing::Environment {
  static inline std::string company, product, version;
  void SetUp() override {
    company = RegistryCompany;
    product = RegistryProduct;
    version = RegistryVersion;
  }
};
const auto* const initialSettings = ::testing::AddGlobalTestEnvironment(new InitialSettings);

TEST(RegistryRoot, StartsUnset) {
  EXPECT_EQ(InitialSettings::company, "Halvorn Group");
  EXPECT_EQ(InitialSettings::product, "undefined");
  EXPECT_EQ(InitialSettings::version, "");
}

TEST_F(RegistryTest, PathIsComposedFromTheSettings) {
  EXPECT_EQ(ProductRegistryPath(), "Zorin\\1.2");
  EXPECT_EQ(ProductRootKeyPath(), "Software\\Halvorn\\Zorin\\1.2");
  RegistryProduct = "Undefined";  // only the exact marker means "not set"
  EXPECT_EQ(ProductRegistryPath(), "Undefined\\1.2");
}

TEST_F(RegistryTest, UndefinedProductThrowsBeforeAnyKeyIsTouched) {
  RegistryProduct = "undefined";
  EXPECT_THROW(ProductRegistryPath(), CRegistryEName);
  EXPECT_THROW(CRegistryString("name", "x"), CRegistryEName);
  EXPECT_THROW(CRegistryDword("port", 1), CRegistryEName);
  EXPECT_FALSE(wintest::KeyExists("Software\\Halvorn\\undefined"));
  EXPECT_FALSE(wintest::KeyExists(wintest::kProductRoot));
}

}  // namespace
