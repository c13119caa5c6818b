#include "ui/order_dialog.h"

#include "framework/controls.h"
#include "registry/registry_errors.h"
#include "sales_tax.h"
#include "store/buyer_store.h"
#include "ui/billing_dialog.h"
#include "ui/order_texts.h"
#include "ui/password_dialog.h"
#include "ui/portable/card_number_form.h"
#include "ui/portable/expiry_date.h"
#include "ui/resources/resource_ids.h"

using namespace framework;

namespace {

// Sets a flag for as long as it lives, also when an exception passes.
class CFlagScope {
 public:
  explicit CFlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~CFlagScope() { flag_ = before_; }
  CFlagScope(const CFlagScope&) = delete;
  CFlagScope& operator=(const CFlagScope&) = delete;

 private:
  bool& flag_;
  bool before_;
};

SYSTEMTIME Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

std::string SelectedEntry(HWND combo) { return ComboGetEntry(combo, ComboGetCurSel(combo)); }

void SelectByNumber(HWND combo, const std::string& text) {
  std::vector<std::string> entries;
  for (int i = 0; i < ComboGetCount(combo); ++i) entries.push_back(ComboGetEntry(combo, i));
  ComboSetCurSel(combo, entries.empty() ? -1 : ExpiryEntryIndex(entries, text));
}

}  // namespace

COrderDialog::COrderDialog() : CDialog(IDD_ORDER) {}

void COrderDialog::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_ORDER_CARD_NUMBER, cardNumber);
  DDX_Text(dx, IDC_ORDER_CARDHOLDER_ADDRESS, cardholderAddress);
  DDV_MaxChars(dx, cardholderAddress, 200);
  DDX_Text(dx, IDC_ORDER_CARDHOLDER_PHONE, cardholderPhone);
  DDV_MaxChars(dx, cardholderPhone, 30);
  DDX_Text(dx, IDC_ORDER_ITEM, item);
  DDX_Text(dx, IDC_ORDER_CARDHOLDER_NAME, cardholderName);
  DDV_MaxChars(dx, cardholderName, 50);
  DDX_Text(dx, IDC_ORDER_PRICE, price);
  DDX_Text(dx, IDC_ORDER_TAX, tax);
  DDX_Text(dx, IDC_ORDER_TOTAL, total);
  DDX_Radio(dx, IDC_ORDER_VISA, cardType);
  DDX_Check(dx, IDC_ORDER_TAX_CHECK, taxApplies);
}

BOOL COrderDialog::OnInitDialog() {
  FillControls();
  FillLists();
  return TRUE;
}

// Once, on the first show: later shows (the host minimised and restored)
// must neither lengthen the caption again nor tick a box the buyer unticked.
void COrderDialog::OnShowWindow(bool show, UINT) {
  if (!show || shown_) return;
  shown_ = true;
  minnesotaFound = false;
  if (testMode) SetWindowTextA(GetSafeHwnd(), (WindowText(GetSafeHwnd()) + kTestModeSuffix).c_str());
  minnesotaFound = IsMinnesotaAddress(cardholderAddress);
  if (!minnesotaFound) return;
  taxApplies = 1;
  ShowTax();
  FillControls();
}

bool COrderDialog::OnCommand(int controlId, int notifyCode, HWND control) {
  // Notices raised while the dialog writes its own controls are echoes.
  const bool own = filling_;
  if (controlId == IDC_ORDER_TAX_CHECK && notifyCode == BN_CLICKED) {
    if (!own) OnTaxClicked();
    return true;
  }
  if (controlId == IDC_ORDER_CARDHOLDER_ADDRESS && notifyCode == EN_CHANGE) {
    if (!own) OnAddressChanged();
    return true;
  }
  if (controlId == IDC_ORDER_CARD_NUMBER && notifyCode == EN_CHANGE) {
    if (!own) OnCardNumberChanged();
    return true;
  }
  if (controlId == IDC_ORDER_EDIT_SETTINGS && notifyCode == BN_CLICKED) {
    OnEditPermanentSettings();
    return true;
  }
  return CDialog::OnCommand(controlId, notifyCode, control);
}

// Each handler stops when the controls cannot be read (a text over its
// limit): filling them back then would undo what the buyer typed.
void COrderDialog::OnTaxClicked() {
  if (!UpdateData(true)) return;
  ShowTax();
  FillControls();
}

void COrderDialog::OnAddressChanged() {
  if (!UpdateData(true)) return;
  minnesotaFound = IsMinnesotaAddress(cardholderAddress);
  taxApplies = minnesotaFound ? 1 : 0;
  ShowTax();
  FillControls();
}

void COrderDialog::OnCardNumberChanged() {
  if (!UpdateData(true)) return;
  if (!cardNumber.empty() && cardNumber[0] == '4') cardType = 0;
  if (!cardNumber.empty() && cardNumber[0] == '5') cardType = 1;
  FillControls();
}

void COrderDialog::OnOK() {
  if (!UpdateData(true)) return;
  monthText = SelectedEntry(GetDlgItem(IDC_ORDER_MONTH));
  yearText = SelectedEntry(GetDlgItem(IDC_ORDER_YEAR));
  if (testMode && MessageBox(kTestModeQuestion, kOrderCaption, MB_YESNO) != IDYES) return;
  if (CheckOrder()) CDialog::OnOK();
}

// The first failure only, in this order.
bool COrderDialog::CheckOrder() {
  const SYSTEMTIME today = Today();
  if (ExpiryHasPassed(monthText, yearText, today.wYear, today.wMonth)) {
    Tell(kCardExpiredText);
  } else if (cardholderName.empty()) {
    Tell(kEnterUserNameText);
  } else if (cardholderPhone.empty()) {
    Tell(kEnterPhoneText);
  } else if (cardholderAddress.empty()) {
    Tell(kEnterAddressText);
  } else if (!IsWellFormedCardNumber(cardNumber)) {
    Tell(kCardInvalidText);
  } else {
    return true;
  }
  return false;
}

// A registry failure is reported here, once: it must not leave the dialog
// procedure, and the order can still go ahead or be edited again.
void COrderDialog::OnEditPermanentSettings() {
  try {
    EditPermanentSettings();
  } catch (const CRegistryError&) {
    Tell(kSettingsFailedText);
  }
}

void COrderDialog::EditPermanentSettings() {
  if (!HasBuyerRecord()) return;
  // Owned by this dialog, so that it cannot be used (or ended) while the
  // settings are being edited.
  CPasswordDialog passwordDialog(GetSafeHwnd());
  if (passwordDialog.DoModal() != IDOK) return;
  BuyerRecord record;
  if (LoadBuyerRecord(passwordDialog.password, record) != 0) {
    Tell(kSettingsWrongPasswordText);
    return;
  }
  if (!UpdateData(true)) return;
  CBillingDialog billing(GetSafeHwnd());
  billing.ShowRecord(record);
  billing.password = passwordDialog.password;
  if (billing.DoModal() != IDOK) return;
  billing.StoreInto(record);
  // This purchase goes on with the edited card data.
  cardNumber = record.cardnum;
  cardholderAddress = record.caddr;
  cardholderPhone = record.ctel;
  cardholderName = record.cname;
  monthText = billing.monthText;
  yearText = billing.yearText;
  cardType = billing.cardChoice == kBillingMasterCard ? 1 : 0;
  FillControls();
  SelectExpiry();
  // Under the password just typed, or the new one chosen in the billing
  // dialog. The billing dialog's checks leave nothing a save refuses; should
  // one be refused all the same, the buyer hears of it.
  if (SaveBuyerRecord(billing.password, record) != 0) Tell(kSettingsFailedText);
}

void COrderDialog::FillControls() {
  CFlagScope filling(filling_);
  UpdateData(false);
}

void COrderDialog::FillLists() {
  HWND months = GetDlgItem(IDC_ORDER_MONTH), years = GetDlgItem(IDC_ORDER_YEAR);
  ComboResetContent(months);
  for (const std::string& entry : ExpiryMonthEntries()) ComboAddString(months, entry);
  ComboResetContent(years);
  for (const std::string& entry : ExpiryYearEntries(Today().wYear)) ComboAddString(years, entry);
  SelectExpiry();
}

void COrderDialog::SelectExpiry() {
  SelectByNumber(GetDlgItem(IDC_ORDER_MONTH), monthText);
  SelectByNumber(GetDlgItem(IDC_ORDER_YEAR), yearText);
}

void COrderDialog::ShowTax() { UpdateTax(price, taxApplies != 0, tax, total); }

void COrderDialog::Tell(const char* text) { MessageBox(text, kOrderCaption, MB_OK); }
