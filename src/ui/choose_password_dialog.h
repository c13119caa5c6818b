#pragma once
// Lets the buyer choose a password, typed twice. OK ends the dialog only when
// both texts are the same and at least 7 characters long; otherwise a
// message tells which, and the edits keep what was typed.
#include <cstddef>
#include <string>

#include "framework/dialog.h"

inline constexpr std::size_t kMinChosenPasswordLength = 7;

class CChoosePasswordDialog : public framework::CDialog {
 public:
  // parent: the window that owns it (and is disabled while it is open), or
  // none.
  explicit CChoosePasswordDialog(HWND parent = nullptr);

  std::string password;  // the chosen password after IDOK
  std::string retyped;   // the same typed again

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
};
