#pragma once
// The wait cursor, on for the lifetime of a CWaitCursor. Nested waits count:
// the cursor returns to what it was only when the outermost one ends. While
// any is alive, the framework's dialogs keep showing it (they answer
// WM_SETCURSOR), so moving the mouse over them does not undo it.
#include <windows.h>

namespace framework {

class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

  // Shows the wait cursor again (after a message box, say, changed it).
  static void Restore();
};

// True while at least one CWaitCursor of this thread is alive.
bool WaitCursorActive();

}  // namespace framework
