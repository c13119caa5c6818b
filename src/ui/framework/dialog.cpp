/*
 * Ties a C++ object to a Win32 dialog window. DoModal and Create pass the object as the init
 * parameter; DialogProc stores it in DWLP_USER at WM_INITDIALOG and from then on routes messages
 * through Dispatch to the virtual handlers, until WM_NCDESTROY leads to Detach. An exception from
 * a handler waits in failure_ until RethrowFailure throws it outside the window procedure.
 * Modeless windows are also listed per thread, which lets a message loop find the dialog a message
 * belongs to.
 */
#include "framework/dialog.h"

#include <algorithm>
#include <vector>

#include "framework/controls.h"
#include "framework/module_name.h"
#include "framework/wait_cursor.h"

namespace framework {
namespace {

// The modeless dialogs of this thread, for IsModelessDialogMessage.
thread_local std::vector<HWND> modelessWindows;

void ForgetModeless(HWND window) {
  modelessWindows.erase(std::remove(modelessWindows.begin(), modelessWindows.end(), window), modelessWindows.end());
}

}  // namespace

CDialog::CDialog(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
  // A modeless window outliving its object would call into freed memory.
  if (window_) {
    HWND window = window_;
    // Detaching first clears DWLP_USER, so messages sent during the destruction find no object.
    // The derived part is already destroyed here, and its handlers must not run.
    Detach();
    ::DestroyWindow(window);
  }
}

INT_PTR CDialog::DoModal() {
  failure_ = nullptr;
  ended_ = false;
  modal_ = true;
  const INT_PTR result = DialogBoxParamA(CurrentModule(), MAKEINTRESOURCEA(templateId_), parent_, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  modal_ = false;
  // Comes after modal_ is reset, so the object can run again even when this throws.
  RethrowFailure();
  return result;
}

bool CDialog::Create(HWND parent) {
  if (window_) return false;
  if (parent) parent_ = parent;
  failure_ = nullptr;
  ended_ = false;
  modal_ = false;
  HWND window = CreateDialogParamA(CurrentModule(), MAKEINTRESOURCEA(templateId_), parent_, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  // Listed before the failure check, because DestroyWindow reaches Detach through WM_NCDESTROY,
  // and that takes the handle off the list again.
  if (window) modelessWindows.push_back(window);
  if (failure_) {
    DestroyWindow();
    RethrowFailure();
  }
  return window != nullptr;
}

bool CDialog::DestroyWindow() {
  // A modal window has to close through EndDialog, which also ends the message loop inside
  // DialogBoxParamA.
  if (!window_ || modal_) return false;
  return ::DestroyWindow(window_) != FALSE;
}

void CDialog::EndDialog(int result) {
  if (!window_ || ended_) return;
  ended_ = true;
  result_ = result;
  ::EndDialog(window_, result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange dx(*this, saveAndValidate);
  try {
    DoDataExchange(dx);
    // Only a refused value becomes false; other exceptions, such as the logic_error for a missing
    // control, pass on to the caller.
    return true;
  } catch (const CValidationFailed&) {
    return false;
  }
}

HWND CDialog::GetDlgItem(int controlId) const { return window_ ? ::GetDlgItem(window_, controlId) : nullptr; }

void CDialog::EnableControl(int controlId, bool enable) {
  if (HWND control = GetDlgItem(controlId)) EnableWindow(control, enable ? TRUE : FALSE);
}

bool CDialog::IsControlEnabled(int controlId) const {
  HWND control = GetDlgItem(controlId);
  return control && IsWindowEnabled(control);
}

std::string CDialog::GetDlgItemText(int controlId) const { return WindowText(GetDlgItem(controlId)); }

void CDialog::SetDlgItemText(int controlId, const std::string& text) {
  SetWindowTextIfDifferent(GetDlgItem(controlId), text);
}

bool CDialog::ShowWindow(int command) { return window_ && ::ShowWindow(window_, command); }

void CDialog::CenterWindow() {
  RECT rect;
  if (!window_ || !GetWindowRect(window_, &rect)) return;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcWork;
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  // A 400 wide dialog in a work area from 0 to 1920 lands at 760. One wider than the area would
  // give a negative offset, so max keeps its left edge visible.
  const int x = area.left + std::max(0L, (area.right - area.left - width) / 2);
  const int y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CDialog::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  return ::MessageBoxA(window_, text.c_str(), caption.c_str(), type);
}

void CDialog::RethrowFailure() {
  if (!failure_) return;
  std::exception_ptr failure = failure_;
  // Cleared before the throw, so the same failure is not reported twice.
  failure_ = nullptr;
  std::rethrow_exception(failure);
}

void CDialog::DoDataExchange(CDataExchange&) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(false);
  return TRUE;
}

bool CDialog::OnCommand(int controlId, int, HWND) {
  switch (controlId) {
    case IDOK:
      OnOK();
      return true;
    case IDCANCEL:
      OnCancel();
      return true;
    default:
      return false;
  }
}

void CDialog::OnTimer(UINT_PTR) {}

void CDialog::OnShowWindow(bool, UINT) {}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) {
  if (message == WM_SETCURSOR && WaitCursorActive()) {
    CWaitCursor::Restore();
    result = TRUE;
    return true;
  }
  return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  } else {
    self = reinterpret_cast<CDialog*>(GetWindowLongPtrA(window, DWLP_USER));
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the object, and others
  // after Detach; both get the default processing.
  if (!self) return FALSE;
  INT_PTR answer = FALSE;
  try {
    answer = self->Dispatch(message, wParam, lParam);
  } catch (...) {
    self->KeepFailure(std::current_exception());
  }
  // This is the window's last message, so the object lets go only after its handler has seen it.
  if (message == WM_NCDESTROY) self->Detach();
  return answer;
}

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // Modeless dialogs keep the position their template gives them.
      if (modal_) CenterWindow();
      return OnInitDialog();
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? TRUE : FALSE;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return TRUE;
    case WM_SHOWWINDOW:
      OnShowWindow(wParam != 0, static_cast<UINT>(lParam));
      return FALSE;  // the default processing shows or hides the window
    default: {
      LRESULT result = 0;
      if (!OnMessage(message, wParam, lParam, result)) return FALSE;
      // A dialog procedure's return value mostly just says whether the message was handled; the
      // actual answer travels in DWLP_MSGRESULT.
      SetWindowLongPtrA(window_, DWLP_MSGRESULT, result);
      return TRUE;
    }
  }
}

void CDialog::KeepFailure(std::exception_ptr failure) {
  // Keeps the first failure, since later ones may merely follow from it. A dialog that has already
  // ended keeps its result.
  if (!failure_) failure_ = failure;
  if (window_ && !ended_) {
    ended_ = true;
    result_ = -1;
    ::EndDialog(window_, -1);
  }
}

void CDialog::Detach() {
  if (!window_) return;
  // With the pointer cleared, DialogProc ignores whatever still arrives for this window.
  SetWindowLongPtrA(window_, DWLP_USER, 0);
  ForgetModeless(window_);
  window_ = nullptr;
}

bool IsModelessDialogMessage(MSG& message) {
  // Returns as soon as an owner is found. That matters because IsDialogMessageA can run handlers
  // that destroy a dialog and so change this list.
  for (HWND window : modelessWindows) {
    if (message.hwnd && (message.hwnd == window || IsChild(window, message.hwnd)))
      return IsDialogMessageA(window, &message) != FALSE;
  }
  return false;
}

}  // namespace framework
