#pragma once
// The order confirmation: item, price, Minnesota sales tax and total, and
// the cardholder and card data that will be sent, which the buyer may
// correct for this purchase. "&Buy" ends the dialog with IDOK only when the
// card has not expired, the cardholder fields are filled in and the card
// number has the right form; each failure shows one message and the dialog
// stays open with the buyer's input. "&Edit Permanent Settings" edits and
// saves the stored record (password, billing dialog, save).
//
// The change handlers read the controls into the members and fill them
// back; change notices that the dialog's own fills raise are ignored, so a
// handler never runs inside another or on controls not yet filled.
#include <string>

#include "framework/dialog.h"

class COrderDialog : public framework::CDialog {
 public:
  COrderDialog();

  // Set by the caller before DoModal, read after IDOK.
  std::string cardNumber;
  std::string cardholderAddress;  // at most 200 characters
  std::string cardholderPhone;    // at most 30
  std::string item;
  std::string cardholderName;     // at most 50
  std::string price;              // the untaxed price, "%.2f"
  std::string tax;
  std::string total;
  int cardType = -1;              // 0 VISA, 1 MasterCard
  int taxApplies = 0;             // 1 when the Minnesota box is ticked
  std::string monthText;          // two digits, from the lists on "&Buy"
  std::string yearText;
  bool testMode = false;

  // The result of the last address check.
  bool minnesotaFound = false;

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  void OnShowWindow(bool show, UINT status) override;
  bool OnCommand(int controlId, int notifyCode, HWND control) override;
  void OnOK() override;

 private:
  void OnTaxClicked();
  void OnAddressChanged();
  void OnCardNumberChanged();
  void OnEditPermanentSettings();
  void EditPermanentSettings();
  bool CheckOrder();
  void FillControls();
  void FillLists();
  void SelectExpiry();
  void ShowTax();
  void Tell(const char* text);

  bool filling_ = false;  // set while the dialog writes its own controls
  bool shown_ = false;    // the first show has been handled
};
