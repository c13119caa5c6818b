// Raw entries and keys: query, delete (which shows nothing), failures.
#include <gtest/gtest.h>

#include <functional>

#include "registry/registry_entry.h"
#include "registry/registry_string.h"
#include "registry_fixture.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "support/raw_registry.h"

namespace {

using namespace std::chrono_literals;
using wintest::kProductRoot;
using wintest::ReadValue;
using wintest::Text;
using wintest::WriteValue;

TEST_F(RegistryTest, QueryReportsSizeAndTypeAndRefusesASmallBuffer) {
  // The terminating zero is stored with the text, so the six letters of "abcdef" are reported as 7
  // bytes.
  WriteValue(kProductRoot, "v", wintest::TextWithZero("abcdef"));
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v", RegistryAccess::kRead, wintest::kView32);
  char buffer[16] = {};
  DWORD size = sizeof buffer, type = 0;
  ASSERT_TRUE(entry.Query(buffer, size, type));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(buffer, "abcdef");
  // The size is the buffer's capacity on the way in and the value's length on the way out, so 3
  // announces a buffer too small for the 7 stored bytes.
  size = 3;
  EXPECT_FALSE(entry.Query(buffer, size, type));
  // Back to the full 16 bytes, so that the next query can fail only because the value is missing.
  size = sizeof buffer;
  CRegistryEntry missing(HKEY_LOCAL_MACHINE, kProductRoot, "missing", RegistryAccess::kRead, wintest::kView32);
  EXPECT_FALSE(missing.Query(buffer, size, type));
}

// No box must come up: a registry object tells nobody, its caller does.
std::string BoxShownDuring(const std::function<void()>& action) {
  // Written by the watching thread and read after Finish() has joined it, so it needs no lock.
  std::string shown;
  robot::CRobotThread watch([&] {
    try {
      // Running into the timeout is the good case. It is swallowed so that Finish() stays empty,
      // and it makes a call without a box last about a second.
      auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow(), 1000ms);
      shown = box.MessageText();
      // Without this press the action would stay in the box's modal loop and the test would never
      // reach Finish().
      box.Press(IDOK);
    } catch (const robot::CRobotTimeout&) {
    }
  });
  action();
  EXPECT_EQ(watch.Finish(), "");
  return shown;
}

TEST_F(RegistryTest, DeleteRemovesAValueWithoutAMessage) {
  WriteValue(kProductRoot, "v", Text("x"));
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v", RegistryAccess::kModify, wintest::kView32);
  EXPECT_EQ(BoxShownDuring([&] { EXPECT_NO_THROW(entry.Delete()); }), "");
  EXPECT_EQ(ReadValue(kProductRoot, "v"), std::nullopt);
}

TEST_F(RegistryTest, DeleteOfAMissingValueThrowsWithoutAMessage) {
  // The key has to exist, so that the missing value is what makes Delete throw.
  wintest::CreateKey(kProductRoot);
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "missing", RegistryAccess::kModify, wintest::kView32);
  EXPECT_EQ(BoxShownDuring([&] { EXPECT_THROW(entry.Delete(), CRegistryEDel); }), "");
}

using RegistryVolatileParent = wintest::WithUncreatableProductRoot<RegistryTest>;

TEST_F(RegistryVolatileParent, KeyThatCannotBeCreatedThrowsOnlyWhenWritten) {
  // Reading needs no key: an absent one reads as absent values.
  CRegistryString value("name", "none");
  EXPECT_EQ(value.Get(), "none");
  // Set is the first step that needs the key, so the creation error appears here and not in the
  // constructor.
  EXPECT_THROW(value.Set("x"), CRegistryECreate);
  EXPECT_THROW(CRegistryKey(HKEY_LOCAL_MACHINE, kProductRoot, RegistryAccess::kWrite, wintest::kView32),
               CRegistryECreate);
  // Opening for modification creates nothing: an absent key gives a null handle where kWrite
  // throws.
  const CRegistryKey modify(HKEY_LOCAL_MACHINE, kProductRoot, RegistryAccess::kModify, wintest::kView32);
  EXPECT_EQ(modify.Handle(), nullptr);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

TEST_F(RegistryTest, ReadOpensNoMissingKey) {
  const CRegistryKey key(HKEY_LOCAL_MACHINE, kProductRoot, RegistryAccess::kRead, wintest::kView32);
  EXPECT_EQ(key.Handle(), nullptr);
  CRegistryString value("v", "");
  EXPECT_FALSE(value.Exists());
  // Checked last, so it covers both the raw key and the string object.
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

TEST_F(RegistryTest, WriteToADeletedKeyThrowsSetError) {
  // Opening for writing creates the key. The entry still holds its handle when the tree is
  // deleted, so Set fails on a key that has gone.
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v", RegistryAccess::kWrite, wintest::kView32);
  wintest::DeleteTree(kProductRoot);
  EXPECT_THROW(entry.Set("x", 1, REG_SZ), CRegistryESet);
}

TEST_F(RegistryTest, ReadOnlyEntryRefusesToWrite) {
  wintest::CreateKey(kProductRoot);
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v", RegistryAccess::kRead, wintest::kView32);
  // The key is there, so it is the access the entry was opened with that refuses the write.
  EXPECT_THROW(entry.Set("x", 1, REG_SZ), CRegistryESet);
  EXPECT_EQ(ReadValue(kProductRoot, "v"), std::nullopt);
}

}  // namespace
