// The store for a host without elevation: the machine's product root exists
// with an installer's descriptor (Administrators and SYSTEM full control,
// Users read), and the test's thread holds a token whose Administrators
// group only denies. Such a host reads the machine's root and writes the
// user's.
#include <gtest/gtest.h>

#include <optional>

#include "registry/registry_errors.h"
#include "store/buyer_store.h"
#include "store_fixture.h"
#include "support/non_elevated.h"
#include "support/raw_registry.h"

namespace {

using storetest::SampleRecord;
using storetest::StoreTest;
using wintest::CNonElevated;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Snapshot;
using wintest::StoredText;

constexpr char kPassword[] = "correct horse";
const HKEY kUser = HKEY_CURRENT_USER;

class NonElevatedStore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(wintest::ProtectMachineKey(kProductRoot));
  }

  // A record saved by an elevated host: it lands in the machine's root.
  static void SaveElevated(BuyerRecord record) {
    ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
    ASSERT_EQ(ReadValue(kProductRoot, "name"), StoredText(record.name));
  }
};

// Without this the rest would show nothing: the token really is refused.
TEST_F(NonElevatedStore, TheTokenReadsButCannotWriteTheMachinesRoot) {
  EXPECT_EQ(wintest::MachineWriteOpen(kProductRoot), ERROR_SUCCESS);
  CNonElevated host;
  EXPECT_EQ(wintest::MachineWriteOpen(kProductRoot), ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRoot, 0, KEY_READ | wintest::kView32, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(NonElevatedStore, AFirstSaveGoesToTheUsersRootAndLoadsBack) {
  const auto machineBefore = Snapshot(kProductRoot);
  BuyerRecord record = SampleRecord();
  {
    CNonElevated host;
    EXPECT_TRUE(CheckRecordVersion());  // marks the empty store where it can
    ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
    EXPECT_TRUE(HasBuyerRecord());
    EXPECT_FALSE(CheckRecordVersion());
    BuyerRecord loaded;
    ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
    EXPECT_EQ(loaded, record);
  }
  EXPECT_EQ(Snapshot(kProductRoot), machineBefore);
  EXPECT_EQ(ReadValue(kProductRoot, "name", kUser), StoredText(record.name));
  EXPECT_EQ(ReadValue(kProductRoot, "v", kUser), StoredText("2.0"));
  EXPECT_EQ(ReadValue(kProductRoot, "cardnum", kUser)->data.size(), 16u);
}

// Reading is enough to use the machine's record; a new save then goes to
// the user's root, which later loads take first.
TEST_F(NonElevatedStore, AMachineRecordIsUsedAndANewSaveShadowsIt) {
  SaveElevated(SampleRecord());
  const auto machineBefore = Snapshot(kProductRoot);
  CNonElevated host;
  EXPECT_FALSE(CheckRecordVersion());
  EXPECT_TRUE(HasBuyerRecord());
  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded.name, SampleRecord().name);
  BuyerRecord changed = SampleRecord("5500000000000004");
  changed.name = "Charles Babbage";
  ASSERT_EQ(SaveBuyerRecord("another password", changed), 0);
  ASSERT_EQ(LoadBuyerRecord("another password", loaded), 0);
  EXPECT_EQ(loaded, changed);
  EXPECT_EQ(LoadBuyerRecord(kPassword, loaded), 1);  // the machine's password opens nothing now
  EXPECT_EQ(Snapshot(kProductRoot), machineBefore);
}

// Reads leave a read-only key as it was, even where they used to write
// defaults (a store without marker, a name of another type).
TEST_F(NonElevatedStore, ReadsLeaveTheReadOnlyKeyUnchanged) {
  wintest::WriteValue(kProductRoot, "name", wintest::Binary({'A', 'd', 'a'}));
  wintest::WriteValue(kProductRoot, "AuthServerHost", StoredText("auth.example"));
  const auto before = Snapshot(kProductRoot);
  CNonElevated host;
  EXPECT_FALSE(HasBuyerRecord());
  BuyerRecord loaded;
  EXPECT_EQ(LoadBuyerRecord(kPassword, loaded), 1);
  EXPECT_EQ(Snapshot(kProductRoot), before);
}

TEST_F(NonElevatedStore, EraseTakesTheUsersRecordAndTellsThatTheMachinesStays) {
  SaveElevated(SampleRecord());
  const auto machineBefore = Snapshot(kProductRoot);
  CNonElevated host;
  BuyerRecord mine = SampleRecord();
  mine.name = "Charles Babbage";
  ASSERT_EQ(SaveBuyerRecord(kPassword, mine), 0);
  EXPECT_EQ(EraseBuyerRecord(), EraseOutcome::kMachineRecordKept);
  EXPECT_EQ(ReadValue(kProductRoot, "name", kUser), std::nullopt);
  EXPECT_EQ(ReadValue(kProductRoot, "cardnum", kUser), std::nullopt);
  EXPECT_EQ(ReadValue(kProductRoot, "v", kUser), StoredText("2.0"));
  EXPECT_EQ(Snapshot(kProductRoot), machineBefore);
  // The machine's record is the one left: it is used again.
  BuyerRecord loaded;
  ASSERT_EQ(LoadBuyerRecord(kPassword, loaded), 0);
  EXPECT_EQ(loaded.name, SampleRecord().name);
}

TEST_F(NonElevatedStore, EraseOfAUserRecordAloneErasesAll) {
  CNonElevated host;
  BuyerRecord record = SampleRecord();
  ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  EXPECT_EQ(EraseBuyerRecord(), EraseOutcome::kErased);
  EXPECT_FALSE(HasBuyerRecord());
}

TEST_F(NonElevatedStore, ElevatedEraseTakesBothRecords) {
  SaveElevated(SampleRecord());
  {
    CNonElevated host;
    BuyerRecord mine = SampleRecord();
    ASSERT_EQ(SaveBuyerRecord(kPassword, mine), 0);
  }
  EXPECT_EQ(EraseBuyerRecord(), EraseOutcome::kErased);
  EXPECT_EQ(ReadValue(kProductRoot, "name"), std::nullopt);
  EXPECT_EQ(ReadValue(kProductRoot, "name", kUser), std::nullopt);
  EXPECT_FALSE(HasBuyerRecord());
}

// An elevated save after a non-elevated one goes where the loads look
// first, not into the machine's root under the user's record.
TEST_F(NonElevatedStore, AnElevatedSaveFollowsAUserRecord) {
  {
    CNonElevated host;
    BuyerRecord record = SampleRecord();
    ASSERT_EQ(SaveBuyerRecord(kPassword, record), 0);
  }
  BuyerRecord changed = SampleRecord();
  changed.name = "Charles Babbage";
  ASSERT_EQ(SaveBuyerRecord(kPassword, changed), 0);
  EXPECT_EQ(ReadValue(kProductRoot, "name", kUser), StoredText("Charles Babbage"));
  EXPECT_EQ(ReadValue(kProductRoot, "name"), std::nullopt);
}

}  // namespace
