// The framework message box: module name as caption, the pressed button back.
#include <gtest/gtest.h>

#include "framework/message_box.h"
#include "framework/module_name.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"

namespace {

TEST(FrameworkMessageBox, CaptionIsTheModuleNameAndThePressedButtonComesBack) {
  std::string caption, text;
  robot::CRobotThread robot([&] {
    auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow());
    caption = box.Caption();
    text = box.MessageText();
    box.Press(IDNO);
  });
  EXPECT_EQ(framework::FrameworkMessageBox("Keep going?", MB_YESNO), IDNO);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(caption, "framework_test");  // this program's file name without .exe
  EXPECT_EQ(caption, framework::FrameworkCaption());
  EXPECT_EQ(text, "Keep going?");
}

TEST(FrameworkModule, CurrentModuleIsTheProgramWhenLinkedIntoIt) {
  EXPECT_EQ(framework::CurrentModule(), GetModuleHandleA(nullptr));
  EXPECT_EQ(framework::ModuleName(), "framework_test");
}

}  // namespace
