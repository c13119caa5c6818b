#include "framework/wait_cursor.h"

namespace framework {
namespace {

// The component runs on its host's thread; a count per thread keeps a
// second thread (tests, a host that buys from another thread) separate.
thread_local int waitCount = 0;
thread_local HCURSOR cursorBefore = nullptr;

HCURSOR WaitCursorHandle() { return LoadCursorA(nullptr, IDC_WAIT); }

}  // namespace

CWaitCursor::CWaitCursor() {
  HCURSOR previous = SetCursor(WaitCursorHandle());
  if (waitCount++ == 0) cursorBefore = previous;
}

CWaitCursor::~CWaitCursor() {
  if (--waitCount == 0) SetCursor(cursorBefore);
}

void CWaitCursor::Restore() {
  if (waitCount > 0) SetCursor(WaitCursorHandle());
}

bool WaitCursorActive() { return waitCount > 0; }

}  // namespace framework
