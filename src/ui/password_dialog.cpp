#include "ui/password_dialog.h"

#include "registry/registry_errors.h"
#include "store/buyer_store.h"
#include "ui/password_texts.h"
#include "ui/password_edit.h"
#include "ui/resources/resource_ids.h"

using namespace framework;

CPasswordDialog::CPasswordDialog(HWND parent) : CDialog(IDD_PASSWORD, parent) {}

void CPasswordDialog::DoDataExchange(CDataExchange& dx) { DDX_Text(dx, IDC_PASSWORD, password); }

BOOL CPasswordDialog::OnInitDialog() {
  GuardPasswordEdit(GetDlgItem(IDC_PASSWORD));
  return CDialog::OnInitDialog();
}

bool CPasswordDialog::OnCommand(int controlId, int notifyCode, HWND control) {
  if (controlId == IDC_ERASE_INFO && notifyCode == BN_CLICKED) {
    OnEraseInfo();
    return true;
  }
  return CDialog::OnCommand(controlId, notifyCode, control);
}

void CPasswordDialog::OnEraseInfo() {
  if (MessageBox(kEraseQuestionText, kDialogCaption, MB_YESNO) == IDYES) {
    try {
      // A host without elevation cannot change the machine-wide record.
      if (EraseBuyerRecord() == EraseOutcome::kMachineRecordKept)
        MessageBox(kEraseMachineRecordKeptText, kDialogCaption, MB_OK);
    } catch (const CRegistryError&) {
      // The buyer learns that the record may still be there, once; the
      // caller sees Cancel as after any Erase Info.
      MessageBox(kEraseFailedText, kDialogCaption, MB_OK);
    }
  }
  EndDialog(IDCANCEL);
}
