#pragma once
// Fixture of every test that touches the product registry: both version
// roots are deleted before and after each test. Such tests take the CTest
// lock product_root.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/non_elevated.h"
#include "support/raw_registry.h"

namespace wintest {

inline constexpr char kProductRoot[] = "Software\\Halvorn\\Zorin\\1.2";
inline constexpr char kPreviousRoot[] = "Software\\Halvorn\\Zorin\\1.0";
inline constexpr char kProductKey[] = "Software\\Halvorn\\Zorin";
inline constexpr char kVendorKey[] = "Software\\Halvorn";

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
      // A volatile key's missing parents are made volatile with it, and
      // would then refuse every later test's stable product root until the
      // registry server restarts: the parent is made stable first.
      CreateKey(kVendorKey, false, root);
      CreateKey(kProductKey, true, root);
    }
  }
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) DeleteTree(kProductKey, root);
    Fixture::TearDown();
  }
};

// A ProductRootTest fixture whose store holds a record that cannot be read:
// the user's name is longer than any text the component holds.
template <class Fixture>
class WithUnreadableRecord : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    WriteValue(kProductRoot, "name", Text(std::string(300, 'n')), HKEY_CURRENT_USER);
  }
};

// A ProductRootTest fixture whose test body runs without elevation, with a
// record in the user's root that it cannot change: that key has an
// installer's descriptor (Administrators and SYSTEM full control, Users
// read), and the machine's root cannot be created.
template <class Fixture>
class WithUnchangeableUserRecord : public WithUncreatableProductRoot<Fixture> {
 protected:
  void SetUp() override {
    WithUncreatableProductRoot<Fixture>::SetUp();
    DeleteTree(kProductKey, HKEY_CURRENT_USER);
    WriteValue(kProductRoot, "name", TextWithZero("Ada"), HKEY_CURRENT_USER);
    ProtectKey(kProductRoot, HKEY_CURRENT_USER);
    host_ = std::make_unique<CNonElevated>();
  }
  void TearDown() override {
    host_.reset();
    WithUncreatableProductRoot<Fixture>::TearDown();
  }
  std::unique_ptr<CNonElevated> host_;
};

}  // namespace wintest
