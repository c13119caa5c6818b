// GetUserInfo through the loaded DLL: capacities, missing and unreadable
// data, bad arguments from the host.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "support/reg_tool.h"

namespace {

using wintest::Binary;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Text;
using wintest::WriteValue;

// Non-zero, so a stray terminating zero shows up as a change, and a character ('Z') that none of
// the texts in these tests contains.
constexpr char kPoison = 0x5a;
constexpr std::size_t kGuard = 16;

// A host buffer of capacity + 1 bytes followed by guard bytes, all poisoned.
struct HostBuffer {
  explicit HostBuffer(int32_t size)
      : capacity(size), bytes(static_cast<std::size_t>(size < 0 ? 0 : size) + 1 + kGuard, kPoison) {}
  char* data() { return bytes.data(); }
  // The text and its terminating zero, with every byte after them still poisoned.
  bool Holds(const std::string& text) const {
    if (std::memcmp(bytes.data(), text.c_str(), text.size() + 1) != 0) return false;
    return Untouched(text.size() + 1);
  }
  bool Untouched(std::size_t from = 0) const {
    for (std::size_t i = from; i < bytes.size(); ++i)
      if (bytes[i] != kPoison) return false;
    return true;
  }
  int32_t capacity;
  std::vector<char> bytes;
};

// Loads the DLL afresh for each test, after the base fixture has emptied the registry. A failed
// ASSERT in SetUp makes gtest skip the test body, so a body can rely on getUserInfo_ being
// non-null.
class UserInfo : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    ProductRootTest::SetUp();
    component_.emplace(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
    getUserInfo_ = component_->GetUserInfo();
    ASSERT_TRUE(getUserInfo_);
  }
  void TearDown() override {
    // Unloaded before the base class deletes the roots, so whatever the DLL does on its way out
    // cannot leave keys behind for the next test.
    component_.reset();
    ProductRootTest::TearDown();
  }
  // Passes the stated capacity, not bytes.size(), so a write past capacity + 1 lands in the guard
  // bytes instead of outside the vector.
  int32_t Call(HostBuffer& name, HostBuffer& company) {
    return getUserInfo_(name.data(), name.capacity, company.data(), company.capacity);
  }
  CartwellGetUserInfoFn getUserInfo_ = nullptr;

 private:
  std::optional<wintest::CLoadedComponent> component_;
};

struct CapacityCase {
  // Also becomes the last part of the gtest name, so it must be unique in its suite and free of
  // blanks and punctuation.
  const char* label;
  int32_t nameCap, companyCap;
  // True expects result 1 and both texts; false expects 0 and neither buffer touched.
  bool copied;
  friend void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.label; }
};

class UserInfoCapacity : public UserInfo, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(UserInfoCapacity, CopiesOnlyWhatFits) {
  const CapacityCase& c = GetParam();
  const std::string name = "Ada Lovela";  // 10 characters
  const std::string company = "Analytical";
  WriteValue(kProductRoot, "name", Text(name));
  WriteValue(kProductRoot, "compname", Text(company));
  HostBuffer nameBuffer(c.nameCap), companyBuffer(c.companyCap);
  EXPECT_EQ(Call(nameBuffer, companyBuffer), c.copied ? 1 : 0);
  if (c.copied) {
    EXPECT_TRUE(nameBuffer.Holds(name));  // 11 bytes written, the guard bytes after them intact
    EXPECT_TRUE(companyBuffer.Holds(company));
  } else {
    // All or nothing: with capacities 10 and 9 the name alone would fit, yet its buffer must stay
    // poisoned too.
    EXPECT_TRUE(nameBuffer.Untouched());
    EXPECT_TRUE(companyBuffer.Untouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, UserInfoCapacity,
                         ::testing::Values(CapacityCase{"ExactFit", 10, 10, true},
                                           CapacityCase{"Roomy", 255, 255, true},
                                           CapacityCase{"NameOneShort", 9, 10, false},
                                           CapacityCase{"CompanyOneShort", 10, 9, false},
                                           CapacityCase{"NoRoomAtAll", 0, 0, false}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(UserInfo, NoRecordGivesEmptyTextsAndWritesNothing) {
  HostBuffer name(255), company(255);
  EXPECT_EQ(Call(name, company), 1);
  EXPECT_TRUE(name.Holds(""));
  EXPECT_TRUE(company.Holds(""));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
  // Checked once more by Wine's own reg tool: no key at all.
  const wintest::RegToolListing listing = wintest::RegQuery(kProductRoot);
  EXPECT_FALSE(listing.ok) << listing.output;
}

TEST_F(UserInfo, NameOfAnotherTypeBecomesEmpty) {
  WriteValue(kProductRoot, "name", Binary({'A', 'd', 'a'}));
  WriteValue(kProductRoot, "compname", Text("Analytical"));
  HostBuffer name(255), company(255);
  EXPECT_EQ(Call(name, company), 1);
  EXPECT_TRUE(name.Holds(""));
  EXPECT_TRUE(company.Holds("Analytical"));
  EXPECT_EQ(ReadValue(kProductRoot, "name"), Binary({'A', 'd', 'a'}));  // a read is not a write
}

// The 300-character company makes the whole call fail, and the readable name "Ada" is not
// delivered either. Unlike the too-small buffers above, which stay untouched, both buffers must
// hold an empty text here.
TEST_F(UserInfo, UnreadableTextGivesEmptyBuffersAndZero) {
  WriteValue(kProductRoot, "name", Text("Ada"));
  WriteValue(kProductRoot, "compname", Text(std::string(300, 'c')));
  HostBuffer name(255), company(255);
  EXPECT_EQ(Call(name, company), 0);
  EXPECT_TRUE(name.Holds(""));
  EXPECT_TRUE(company.Holds(""));
}

using UserInfoVolatileParent = wintest::WithUncreatableProductRoot<UserInfo>;

// Reading needs no key: a root that could not even be created is an empty
// store.
TEST_F(UserInfoVolatileParent, RootThatCannotBeCreatedGivesEmptyTexts) {
  HostBuffer name(255), company(255);
  EXPECT_EQ(Call(name, company), 1);
  EXPECT_TRUE(name.Holds(""));
  EXPECT_TRUE(company.Holds(""));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

struct BadArgumentCase {
  const char* label;
  bool nullName, nullCompany;
  int32_t nameCap, companyCap;
  friend void PrintTo(const BadArgumentCase& c, std::ostream* os) { *os << c.label; }
};

class UserInfoBadArguments : public UserInfo, public ::testing::WithParamInterface<BadArgumentCase> {};

// Both values are stored first, so untouched buffers cannot be explained by an empty record. The
// buffers themselves have room for 255 characters in each case; only the arguments passed on are
// bad.
TEST_P(UserInfoBadArguments, ReturnZeroAndWriteNothing) {
  const BadArgumentCase& c = GetParam();
  WriteValue(kProductRoot, "name", Text("Ada"));
  WriteValue(kProductRoot, "compname", Text("Analytical"));
  HostBuffer name(255), company(255);
  const int32_t result = getUserInfo_(c.nullName ? nullptr : name.data(), c.nameCap,
                                      c.nullCompany ? nullptr : company.data(), c.companyCap);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(name.Untouched());
  EXPECT_TRUE(company.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Arguments, UserInfoBadArguments,
                         ::testing::Values(BadArgumentCase{"NullName", true, false, 255, 255},
                                           BadArgumentCase{"NullCompany", false, true, 255, 255},
                                           BadArgumentCase{"NegativeNameCapacity", false, false, -1, 255},
                                           BadArgumentCase{"NegativeCompanyCapacity", false, false, 255, -5},
                                           BadArgumentCase{"MostNegativeCapacity", false, false, INT32_MIN, 255}),
                         [](const auto& p) { return std::string(p.param.label); });

// Nothing is written beforehand, so the root can exist afterwards only if the rejected call
// created it.
TEST_F(UserInfo, BadArgumentsLeaveTheRegistryAlone) {
  HostBuffer company(255);
  EXPECT_EQ(getUserInfo_(nullptr, 255, company.data(), 255), 0);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

}  // namespace
