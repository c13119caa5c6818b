/*
 * Subclasses an edit control so that requests for its text are answered according to the sending
 * thread; other messages go on to the control's normal handling.
 */
#include "ui/password_edit.h"

#include <commctrl.h>

namespace {

constexpr UINT_PTR kGuardId = 0x50570001;

bool FromAnotherThread() { return (InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0; }

LRESULT CALLBACK GuardProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_GETTEXT:
      if (!FromAnotherThread()) break;
      // wParam is the buffer size including the terminator, so at 0 not even that may be written.
      if (wParam > 0 && lParam) *reinterpret_cast<char*>(lParam) = '\0';
      return 0;
    case WM_GETTEXTLENGTH:
    case EM_GETLINE:
      if (FromAnotherThread()) return 0;
      break;
    // The subclass must come off before the window is gone; the message itself still has to be
    // passed on.
    case WM_NCDESTROY:
      RemoveWindowSubclass(edit, GuardProc, kGuardId);
      break;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

}  // namespace

bool GuardPasswordEdit(HWND edit) { return edit && SetWindowSubclass(edit, GuardProc, kGuardId, 0); }
