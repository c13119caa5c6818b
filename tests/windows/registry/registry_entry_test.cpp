// Raw entries and keys: query, delete with its message box, failures.
#include <gtest/gtest.h>

#include "framework/module_name.h"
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

// Tests querying and deleting raw values through CRegistryEntry, and the exceptions of the
// registry classes when a key cannot be created or has been deleted. A failing Delete stops in a
// message box, so the delete tests start a robot thread first and read its findings after Finish.
// ProgramName works out the caption expected on that box: the executable's file name without
// folder and extension.
std::string ProgramName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  name = name.substr(name.find_last_of('\\') + 1);
  return name.substr(0, name.rfind('.'));
}

TEST_F(RegistryTest, QueryReportsSizeAndTypeAndRefusesASmallBuffer) {
  WriteValue(kProductRoot, "v", wintest::TextWithZero("abcdef"));
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v");
  char buffer[16] = {};
  DWORD size = sizeof buffer, type = 0;
  ASSERT_TRUE(entry.Query(buffer, size, type));
  // Six characters and the closing zero.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(buffer, "abcdef");
  // size is the buffer's room going in and the data's length coming out, so it is set again before
  // a further query.
  size = 3;
  EXPECT_FALSE(entry.Query(buffer, size, type));
  size = sizeof buffer;
  CRegistryEntry missing(HKEY_LOCAL_MACHINE, kProductRoot, "missing");
  EXPECT_FALSE(missing.Query(buffer, size, type));
}

TEST_F(RegistryTest, DeleteRemovesAValueWithoutAMessage) {
  WriteValue(kProductRoot, "v", Text("x"));
  std::string unexpected;
  // Here the timeout is the expected outcome. Should a box appear, the robot records its text and
  // closes it, so Delete cannot hang the test.
  robot::CRobotThread watch([&] {
    try {
      auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow(), 1000ms);
      unexpected = box.MessageText();
      box.Press(IDOK);
    } catch (const robot::CRobotTimeout&) {
    }
  });
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "v");
  EXPECT_NO_THROW(entry.Delete());
  EXPECT_EQ(watch.Finish(), "");
  EXPECT_EQ(unexpected, "");
  EXPECT_EQ(ReadValue(kProductRoot, "v"), std::nullopt);
}

TEST_F(RegistryTest, DeleteOfAMissingValueShowsTheCodeThenThrows) {
  // With the key in place only the value is missing, which gives code 2.
  wintest::CreateKey(kProductRoot);
  std::string caption, text;
  robot::CRobotThread robot([&] {
    auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow());
    caption = box.Caption();
    text = box.MessageText();
    box.Press(IDOK);
  });
  CRegistryEntry entry(HKEY_LOCAL_MACHINE, kProductRoot, "missing");
  // The exception comes only after the box is answered.
  EXPECT_THROW(entry.Delete(), CRegistryEDel);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(text, "Got 2");  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(caption, ProgramName());
  EXPECT_EQ(caption, framework::ModuleName());
}

using RegistryVolatileParent = wintest::WithUncreatableProductRoot<RegistryTest>;

TEST_F(RegistryVolatileParent, KeyThatCannotBeCreatedThrows) {
  EXPECT_THROW(CRegistryString("name", ""), CRegistryECreate);
  EXPECT_THROW(CRegistryKey(HKEY_LOCAL_MACHINE, kProductRoot), CRegistryECreate);
  EXPECT_FALSE(wintest::KeyExists(kProductRoot));
}

TEST_F(RegistryTest, WriteToADeletedKeyThrowsSetError) {
  CRegistryString value("v", "");
  wintest::DeleteTree(kProductRoot);
  // Set reports the deleted key and does not create it anew.
  EXPECT_THROW(value.Set("x"), CRegistryESet);
}

}  // namespace
