// The wait cursor: on while any CWaitCursor lives, then back to what it was.
#include "framework/wait_cursor.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitCursor, NestedWaitsRestoreTheCursorOnlyAtTheEnd) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  SetCursor(arrow);
  EXPECT_FALSE(framework::WaitCursorActive());
  {
    framework::CWaitCursor outer;
    EXPECT_EQ(GetCursor(), wait);
    {
      framework::CWaitCursor inner;
      EXPECT_EQ(GetCursor(), wait);
    }
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_TRUE(framework::WaitCursorActive());
    SetCursor(arrow);  // something else changed it
    framework::CWaitCursor::Restore();
    EXPECT_EQ(GetCursor(), wait);
  }
  EXPECT_EQ(GetCursor(), arrow);
  EXPECT_FALSE(framework::WaitCursorActive());
}

}  // namespace
