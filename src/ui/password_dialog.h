#pragma once
// Asks a returning buyer for the password before the record is loaded; the
// dialog itself checks nothing. Erase Info is the way out for a buyer who
// forgot it: after a confirmation it erases the stored record, and the
// dialog then always ends with IDCANCEL, erased or not.
#include <string>

#include "framework/dialog.h"

class CPasswordDialog : public framework::CDialog {
 public:
  // parent: the window that owns it (and is disabled while it is open), or
  // none.
  explicit CPasswordDialog(HWND parent = nullptr);

  std::string password;  // the typed password after IDOK

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  bool OnCommand(int controlId, int notifyCode, HWND control) override;

 private:
  void OnEraseInfo();
};
