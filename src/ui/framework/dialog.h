#pragma once
// The dialog base: one object per dialog, over a template from this module's
// resources, modal (DoModal) or modeless (Create). Derived dialogs override
// the handlers they need; the base answers OK with UpdateData(true) and
// EndDialog(IDOK), and Cancel (the button, Escape, the close box) with
// EndDialog(IDCANCEL).
//
// Exceptions never cross the dialog procedure: the first one a handler
// throws is kept and ends the dialog. DoModal throws it again once the
// dialog has gone, Create when the failure happened while the window was
// made; for a running modeless dialog the owner asks with RethrowFailure.
#include <windows.h>

#include <exception>
#include <string>

#include "framework/data_exchange.h"

namespace framework {

class CDialog {
 public:
  // The template with that id is looked up in the module that holds this
  // code (the component DLL, or a test program linked with the dialogs and
  // their resources). parent may be null: the dialog then has no owner.
  explicit CDialog(UINT templateId, HWND parent = nullptr);
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog modally; returns the value given to EndDialog (IDOK,
  // IDCANCEL, ...), or -1 when the window could not be made.
  INT_PTR DoModal();

  // Makes the modeless window (shown only when the template says
  // WS_VISIBLE); false when it could not be made.
  bool Create(HWND parent = nullptr);
  // Destroys the window of a modeless dialog; false if there was none.
  bool DestroyWindow();

  // Ends the dialog with result: a modal run returns it, a modeless window
  // is hidden. Ending an ended dialog again does nothing.
  void EndDialog(int result);
  bool IsEnded() const { return ended_; }
  int Result() const { return result_; }

  // Moves data between members and controls (DoDataExchange). Saving
  // validates; false when a value was refused (the user has been told and the
  // focus is on the field).
  bool UpdateData(bool saveAndValidate = true);

  HWND GetSafeHwnd() const { return window_; }
  UINT TemplateId() const { return templateId_; }
  HWND GetDlgItem(int controlId) const;
  void EnableControl(int controlId, bool enable);
  bool IsControlEnabled(int controlId) const;
  std::string GetDlgItemText(int controlId) const;
  // Writes only when the text differs (see SetWindowTextIfDifferent).
  void SetDlgItemText(int controlId, const std::string& text);
  bool ShowWindow(int command);
  // Centres the window on the work area of its monitor.
  void CenterWindow();
  // A message box owned by this dialog.
  int MessageBox(const std::string& text, const std::string& caption, UINT type = MB_OK);

  // Throws, once, the failure a handler of this dialog kept.
  void RethrowFailure();

 protected:
  // The members and controls this dialog exchanges, in order; the base has none.
  virtual void DoDataExchange(CDataExchange& dx);
  // Base: fills the controls (UpdateData(false)). Return TRUE to let the
  // system put the focus on the first control, FALSE when the handler set it.
  virtual BOOL OnInitDialog();
  // WM_COMMAND; return true when handled. Base: IDOK -> OnOK, IDCANCEL -> OnCancel.
  virtual bool OnCommand(int controlId, int notifyCode, HWND control);
  virtual void OnTimer(UINT_PTR timerId);
  // WM_SHOWWINDOW, before the default processing.
  virtual void OnShowWindow(bool show, UINT status);
  virtual void OnOK();
  virtual void OnCancel();
  // Any other message: return true when handled, with result as its answer.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  void KeepFailure(std::exception_ptr failure);
  void Detach();

  UINT templateId_;
  HWND parent_;
  HWND window_ = nullptr;
  bool modal_ = false;
  bool ended_ = false;
  int result_ = 0;
  std::exception_ptr failure_;
};

// For message loops that run while a modeless dialog is open (the socket
// layer's waits): gives the message to the modeless dialog it belongs to,
// for Tab, Enter and Escape. True when the dialog took it (do not dispatch).
bool IsModelessDialogMessage(MSG& message);

}  // namespace framework
