// A host that links cartwell.dll through its import library.
#include <gtest/gtest.h>

#include "cartwell.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

// Declared by hand because the function is defined in a C file with no header of its own. Without
// extern "C" the C++ compiler would mangle the name and the link would fail.
extern "C" int32_t GetUserInfoFromC(char* name, int32_t nameCap, char* company, int32_t companyCap);

namespace {

using ImportLibrary = wintest::ProductRootTest;

TEST_F(ImportLibrary, ImportsAreTheDllsExports) {
  // GetModuleHandleA finds a module but does not load it, so this succeeds only if the program's
  // own imports already brought the DLL in.
  HMODULE dll = GetModuleHandleA("cartwell.dll");
  ASSERT_TRUE(dll);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "Buy")), reinterpret_cast<void*>(&Buy));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "GetUserInfo")), reinterpret_cast<void*>(&GetUserInfo));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "UpdateRegistry12")),
            reinterpret_cast<void*>(&UpdateRegistry12));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, "BBSetProxy")), reinterpret_cast<void*>(&BBSetProxy));
}

TEST_F(ImportLibrary, CallsFromCAndCppReachTheStore) {
  wintest::WriteValue(wintest::kProductRoot, "name", wintest::TextWithZero("Ada"));
  wintest::WriteValue(wintest::kProductRoot, "compname", wintest::TextWithZero("Engines"));
  char name[256] = {}, company[256] = {};
  ASSERT_EQ(GetUserInfo(name, 255, company, 255), 1);
  EXPECT_STREQ(name, "Ada");
  EXPECT_STREQ(company, "Engines");
  // The capacities leave out the closing zero: "Ada" needs 3 plus 1 bytes and "Engines" 7 plus 1,
  // so both texts fit exactly and neither may be cut.
  char cName[4] = {}, cCompany[8] = {};
  ASSERT_EQ(GetUserInfoFromC(cName, 3, cCompany, 7), 1);
  EXPECT_STREQ(cName, "Ada");
  EXPECT_STREQ(cCompany, "Engines");
}

}  // namespace
