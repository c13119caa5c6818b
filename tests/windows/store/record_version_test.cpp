// The version marker, the presence of a record, and erasing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "registry/registry_errors.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "store/buyer_store.h"
#include "store_fixture.h"
#include "support/raw_registry.h"

namespace {

using namespace std::chrono_literals;
using storetest::SampleRecord;
using storetest::StoreTest;
using storetest::TextFields;
using wintest::Binary;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::StoredText;
using wintest::Text;
using wintest::ValueNames;
using wintest::WriteValue;

constexpr char kPassword[] = "correct horse";

// Runs operation while a robot watches for a message box; returns the text
// of any box that appeared (and answers it, so nothing hangs).
template <class Operation>
std::string MessageDuring(Operation operation) {
  std::string shown;
  robot::CRobotThread watch([&] {
    try {
      auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow(), 1000ms);
      shown = box.MessageText();
      box.Press(IDOK);
    } catch (const robot::CRobotTimeout&) {
    }
  });
  operation();
  EXPECT_EQ(watch.Finish(), "");
  return shown;
}

std::vector<std::string> SortedValueNames() {
  std::vector<std::string> names = ValueNames(kProductRoot);
  std::sort(names.begin(), names.end());
  return names;
}

// A record as the older encryption left it: the values, and no marker.
void WriteOldRecord() {
  for (const auto& [name, field] : TextFields()) WriteValue(kProductRoot, name, Text(SampleRecord().*field));
  WriteValue(kProductRoot, "cardnum", Binary({0x9c, 0x01, 0xfe, 0x44, 0x10, 0x22, 0x83, 0x7a, 0x55, 0xe0, 0x02, 0x19,
                                              0xb7, 0x6d, 0x31, 0xc8}));
}

TEST_F(StoreTest, MissingMarkerOnAnUnusedStoreIsReportedOnce) {
  EXPECT_TRUE(CheckRecordVersion());
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
  EXPECT_FALSE(CheckRecordVersion());
  EXPECT_FALSE(CheckRecordVersion());
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
}

TEST_F(StoreTest, EmptyMarkerCountsAsMissing) {
  WriteValue(kProductRoot, "v", Text(""));
  EXPECT_TRUE(CheckRecordVersion());
  EXPECT_FALSE(CheckRecordVersion());
}

TEST_F(StoreTest, AnyMarkerTextCountsAsCurrentAndStays) {
  WriteValue(kProductRoot, "v", Text("1.0"));
  EXPECT_FALSE(CheckRecordVersion());
  EXPECT_EQ(ReadValue(kProductRoot, "v"), Text("1.0"));
}

TEST_F(StoreTest, MarkerOfAnotherTypeIsReplacedAndReported) {
  WriteValue(kProductRoot, "v", wintest::Dword(2));
  EXPECT_TRUE(CheckRecordVersion());
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
}

// An old record stays outdated until a new one is saved: a buyer who leaves
// the re-entry is offered it again rather than a password prompt that no
// password can pass.
TEST_F(StoreTest, OldRecordStaysOutdatedUntilANewRecordIsSaved) {
  WriteOldRecord();
  EXPECT_TRUE(CheckRecordVersion());
  EXPECT_TRUE(HasBuyerRecord());
  EXPECT_TRUE(CheckRecordVersion());
  EXPECT_EQ(ReadValue(kProductRoot, "v"), std::nullopt);
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
  EXPECT_FALSE(CheckRecordVersion());
  BuyerRecord loaded;
  EXPECT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded, record);
}

TEST_F(StoreTest, RefusedSaveLeavesAnOldRecordOutdated) {
  WriteOldRecord();
  ASSERT_TRUE(CheckRecordVersion());
  BuyerRecord record = SampleRecord();
  record.tel = "";
  EXPECT_EQ(SaveBuyerRecord(kPassword, record), 1);
  EXPECT_TRUE(CheckRecordVersion());
}

TEST_F(StoreTest, SaveKeepsAMarkerThatIsThere) {
  WriteValue(kProductRoot, "v", Text("1.0"));
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  EXPECT_EQ(ReadValue(kProductRoot, "v"), Text("1.0"));
}

struct NameCase {
  const char* label;
  std::optional<wintest::RawValue> stored;
  bool present;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class HasRecord : public StoreTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HasRecord, IsANameOfAtLeastOneCharacter) {
  if (GetParam().stored) WriteValue(kProductRoot, "name", *GetParam().stored);
  EXPECT_EQ(HasBuyerRecord(), GetParam().present);
}

INSTANTIATE_TEST_SUITE_P(Names, HasRecord,
                         ::testing::Values(NameCase{"Missing", std::nullopt, false}, NameCase{"Empty", Text(""), false},
                                           NameCase{"OneCharacter", Text("A"), true},
                                           NameCase{"Binary", Binary({'A', 'd', 'a'}), false}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(StoreTest, EraseDeletesTheRecordAndKeepsTheMarker) {
  ASSERT_TRUE(CheckRecordVersion());
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  WriteValue(kProductRoot, "SocksProxyServer", Text("proxy.example"));  // not the record's
  EXPECT_EQ(MessageDuring([] { EraseBuyerRecord(); }), "");
  EXPECT_EQ(SortedValueNames(), (std::vector<std::string>{"SocksProxyServer", "v"}));
  EXPECT_EQ(ReadValue(kProductRoot, "v"), StoredText("2.0"));
  EXPECT_FALSE(HasBuyerRecord());
  EXPECT_FALSE(CheckRecordVersion());  // current and empty: no new-version message
}

// With the card number gone already, the card type and expiry must go too,
// and no registry code reaches the buyer.
TEST_F(StoreTest, EraseWithoutACardNumberDeletesTheRest) {
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  wintest::DeleteValue(kProductRoot, "cardnum");
  std::string shown = "not run";
  EXPECT_NO_THROW(shown = MessageDuring([] { EraseBuyerRecord(); }));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(SortedValueNames(), (std::vector<std::string>{"v"}));
}

TEST_F(StoreTest, EraseOfAnEmptyStoreCreatesNothing) {
  EXPECT_EQ(MessageDuring([] { EraseBuyerRecord(); }), "");
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
  EXPECT_FALSE(wintest::KeyExists(kProductRoot, HKEY_CURRENT_USER));
}

}  // namespace
