#pragma once
// The test dialog: one member per kind of exchange, and buttons that make it
// throw, fill its controls again, or change a member and fill them.
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/test_dialog_ids.h"

class CExchangeDialog : public framework::CDialog {
 public:
  CExchangeDialog() : CDialog(IDD_EXCHANGE_CHECK) {}

  int number = 7;  // 1 to 10
  std::string text = "abc";  // at most 5 characters
  int checked = 1;
  int choice = 1;
  int comboIndex = 2;
  std::string label = "label";

  bool throwInInit = false;
  std::vector<std::string> textChanges;  // the text edit at each change notice
  std::vector<bool> shows;               // WM_SHOWWINDOW seen
  std::vector<UINT_PTR> timers;          // WM_TIMER seen

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override {
    framework::DDX_Text(dx, IDC_NUMBER, number);
    framework::DDV_MinMaxInt(dx, number, 1, 10);
    framework::DDX_Text(dx, IDC_TEXT, text);
    framework::DDV_MaxChars(dx, text, 5);
    framework::DDX_Check(dx, IDC_CHECK, checked);
    framework::DDX_Radio(dx, IDC_RADIO_ONE, choice);
    framework::DDX_CBIndex(dx, IDC_COMBO, comboIndex);
    framework::DDX_Text(dx, IDC_LABEL, label);
  }

  BOOL OnInitDialog() override {
    if (throwInInit) throw std::runtime_error("init failed");
    for (const char* entry : {"zero", "one", "two"}) framework::ComboAddString(GetDlgItem(IDC_COMBO), entry);
    return CDialog::OnInitDialog();
  }

  bool OnCommand(int controlId, int notifyCode, HWND control) override {
    if (controlId == IDC_TEXT && notifyCode == EN_CHANGE) {
      textChanges.push_back(GetDlgItemText(IDC_TEXT));
      return true;
    }
    if (notifyCode == BN_CLICKED) {
      switch (controlId) {
        case IDC_THROW:
          throw std::runtime_error("handler failed");
        case IDC_REFILL:
          UpdateData(false);
          return true;
        case IDC_CHANGE:
          text = "xyz";
          UpdateData(false);
          return true;
      }
    }
    return CDialog::OnCommand(controlId, notifyCode, control);
  }

  void OnShowWindow(bool show, UINT) override { shows.push_back(show); }
  void OnTimer(UINT_PTR timerId) override { timers.push_back(timerId); }
};
