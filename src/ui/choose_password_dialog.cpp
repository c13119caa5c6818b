#include "ui/choose_password_dialog.h"

#include "ui/password_texts.h"
#include "ui/password_edit.h"
#include "ui/resources/resource_ids.h"

using namespace framework;

CChoosePasswordDialog::CChoosePasswordDialog(HWND parent) : CDialog(IDD_CHOOSE_PASSWORD, parent) {}

void CChoosePasswordDialog::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_PASSWORD, password);
  DDX_Text(dx, IDC_PASSWORD_AGAIN, retyped);
}

BOOL CChoosePasswordDialog::OnInitDialog() {
  GuardPasswordEdit(GetDlgItem(IDC_PASSWORD));
  GuardPasswordEdit(GetDlgItem(IDC_PASSWORD_AGAIN));
  return CDialog::OnInitDialog();
}

void CChoosePasswordDialog::OnOK() {
  if (!UpdateData(true)) return;
  // The comparison first: a mistyped pair is reported as such even when one
  // of them is also too short.
  if (password != retyped) {
    MessageBox(kPasswordsDifferText, kDialogCaption, MB_OK);
    return;
  }
  if (password.size() < kMinChosenPasswordLength) {
    MessageBox(kPasswordTooShortText, kDialogCaption, MB_OK);
    return;
  }
  EndDialog(IDOK);
}
