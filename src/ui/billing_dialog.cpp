/*
 * Runs the dialog in which a buyer edits billing information. The caller's record is split into
 * members, shown in the controls when the dialog opens, and read back, checked and cut to size on
 * OK; StoreInto then rebuilds a record from the members. Three cardholder fields mirror the
 * matching user fields until the buyer edits them, tracked by one flag per pair. A shared copying
 * flag separates the dialog's own writes from the buyer's typing, so code that sets these edits
 * must hold it.
 */
#include "ui/billing_dialog.h"

#include "framework/controls.h"
#include "framework/message_box.h"
#include "portable/card_number_form.h"
#include "portable/expiry_date.h"
#include "portable/text_cut.h"
#include "ui/billing_texts.h"
#include "ui/choose_password_dialog.h"
#include "ui/resources/resource_ids.h"

using namespace framework;

namespace {

// Sets a flag for the life of a scope and puts back what it was.
class CFlagScope {
 public:
  // Restoring the saved value instead of false lets scopes nest: an inner one leaves the flag set
  // for the outer.
  explicit CFlagScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~CFlagScope() { flag_ = saved_; }
  CFlagScope(const CFlagScope&) = delete;
  CFlagScope& operator=(const CFlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

int CurrentLocalYear() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wYear;
}

void FillList(HWND list, const std::vector<std::string>& entries, const std::string& text) {
  ComboResetContent(list);
  for (const std::string& entry : entries) ComboAddString(list, entry);
  ComboSetCurSel(list, ExpiryEntryIndex(entries, text));
}

// The edits Erase Info empties.
constexpr int kEditIds[] = {
    IDC_BILLING_COMPANY,          IDC_BILLING_USER_PHONE,      IDC_BILLING_USER_NAME,
    IDC_BILLING_CARDHOLDER_PHONE, IDC_BILLING_CARDHOLDER_NAME, IDC_BILLING_CARD_NUMBER,
    IDC_BILLING_CARDHOLDER_ADDRESS, IDC_BILLING_USER_ADDRESS,  IDC_BILLING_EMAIL,
};

}  // namespace

// FollowOnOpening picks entries by position, 1 for the name and 2 for the phone, so the order
// matters.
const CBillingDialog::Pair CBillingDialog::kPairs[3] = {
    {IDC_BILLING_USER_ADDRESS, IDC_BILLING_CARDHOLDER_ADDRESS, &CBillingDialog::addressEdited_},
    {IDC_BILLING_USER_NAME, IDC_BILLING_CARDHOLDER_NAME, &CBillingDialog::nameEdited_},
    {IDC_BILLING_USER_PHONE, IDC_BILLING_CARDHOLDER_PHONE, &CBillingDialog::phoneEdited_},
};

CBillingDialog::CBillingDialog(HWND parent) : CDialog(IDD_BILLING, parent) {}

void CBillingDialog::ShowRecord(const BuyerRecord& record) {
  userName = record.name;
  userAddress = record.addr;
  userPhone = record.tel;
  email = record.email;
  companyName = record.compname;
  cardholderName = record.cname;
  cardholderAddress = record.caddr;
  cardholderPhone = record.ctel;
  cardNumber = record.cardnum;
  // "05/27" gives month "05" and year "27". Without a slash the whole text goes to the year and
  // the month stays empty.
  const std::size_t slash = record.carddt.find('/');
  monthText = slash == std::string::npos ? std::string() : record.carddt.substr(0, slash);
  yearText = slash == std::string::npos ? record.carddt : record.carddt.substr(slash + 1);
  // Any type other than "MC", an empty one included, selects VISA, so StoreInto later writes
  // "VISA" for it unless the choice changes.
  cardChoice = record.cardtype == "MC" ? kBillingMasterCard : kBillingVisa;
}

void CBillingDialog::StoreInto(BuyerRecord& record) const {
  record.name = userName;
  record.addr = userAddress;
  record.tel = userPhone;
  record.email = email;
  record.compname = companyName;
  record.cname = cardholderName;
  record.caddr = cardholderAddress;
  record.ctel = cardholderPhone;
  record.cardnum = cardNumber;
  record.carddt = monthText + "/" + yearText;
  record.cardtype = cardChoice == kBillingVisa ? "VISA" : "MC";
}

// The expiry lists take no part in this exchange: FillExpiryLists sets them and OnOK reads them.
void CBillingDialog::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_BILLING_USER_ADDRESS, userAddress);
  DDX_Text(dx, IDC_BILLING_CARDHOLDER_ADDRESS, cardholderAddress);
  DDX_Text(dx, IDC_BILLING_CARD_NUMBER, cardNumber);
  DDX_Text(dx, IDC_BILLING_CARDHOLDER_NAME, cardholderName);
  DDX_Text(dx, IDC_BILLING_CARDHOLDER_PHONE, cardholderPhone);
  DDX_Text(dx, IDC_BILLING_USER_NAME, userName);
  DDX_Text(dx, IDC_BILLING_USER_PHONE, userPhone);
  DDX_Radio(dx, IDC_BILLING_MASTERCARD, cardChoice);
  DDX_Text(dx, IDC_BILLING_COMPANY, companyName);
  DDX_Text(dx, IDC_BILLING_EMAIL, email);
}

BOOL CBillingDialog::OnInitDialog() {
  // The controls must be filled before FollowOnOpening, whose copies read the user's text from the
  // control, not from the member.
  FillControls();
  FillExpiryLists();
  // Any choice but VISA shows as MasterCard; the member stays as the caller
  // set it until OK reads the buttons.
  if (cardChoice != kBillingVisa) {
    SendMessageA(GetDlgItem(IDC_BILLING_MASTERCARD), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(GetDlgItem(IDC_BILLING_VISA), BM_SETCHECK, BST_UNCHECKED, 0);
  }
  FollowOnOpening();
  return TRUE;
}

void CBillingDialog::FillControls() {
  CFlagScope own(copying_);
  UpdateData(false);
}

void CBillingDialog::FillExpiryLists() {
  FillList(GetDlgItem(IDC_BILLING_MONTH), ExpiryMonthEntries(), monthText);
  FillList(GetDlgItem(IDC_BILLING_YEAR), ExpiryYearEntries(CurrentLocalYear()), yearText);
}

// A pair opened with two different texts keeps them apart; an empty
// cardholder name or phone shows the user's and follows it.
void CBillingDialog::FollowOnOpening() {
  // An empty cardholder address beside a filled user address counts as different, so it stays
  // empty and does not follow; only name and phone get the exception below.
  addressEdited_ = userAddress != cardholderAddress;
  nameEdited_ = userName != cardholderName;
  phoneEdited_ = userPhone != cardholderPhone;
  if (cardholderName.empty()) {
    // Cleared first, because CopyToCardholder does nothing for a pair marked as edited.
    nameEdited_ = false;
    CopyToCardholder(kPairs[1]);
  }
  if (cardholderPhone.empty()) {
    phoneEdited_ = false;
    CopyToCardholder(kPairs[2]);
  }
}

bool CBillingDialog::OnCommand(int controlId, int notifyCode, HWND control) {
  // Edit changes end here for every control; clicks on buttons not handled below go on to the base
  // class.
  if (notifyCode == EN_CHANGE) {
    OnEditChange(controlId);
    return true;
  }
  if (notifyCode == BN_CLICKED && controlId == IDC_ERASE_INFO) {
    OnEraseInfo();
    return true;
  }
  if (notifyCode == BN_CLICKED && controlId == IDC_BILLING_PASSWORD) {
    OnPassword();
    return true;
  }
  return CDialog::OnCommand(controlId, notifyCode, control);
}

void CBillingDialog::OnEditChange(int controlId) {
  // Echoes of the dialog's own writes: the fills raise one for each
  // single-line edit they set, and a copy for the field it writes.
  if (copying_) return;
  for (const Pair& pair : kPairs) {
    if (controlId == pair.userId) CopyToCardholder(pair);
    // One change by the buyer is enough to part the pair, and typing the user's text again does
    // not rejoin it. Only Erase Info or a new opening clears the flag.
    if (controlId == pair.cardholderId) this->*pair.edited = true;
  }
}

void CBillingDialog::CopyToCardholder(const Pair& pair) {
  if (this->*pair.edited) return;
  // The write raises a change for the cardholder field. Unguarded, typing "Al" in the user's name
  // would copy "A", mark the pair as edited and never copy the "l".
  CFlagScope own(copying_);
  SetDlgItemText(pair.cardholderId, GetDlgItemText(pair.userId));
}

// Empties only the edits on screen; the expiry lists, the card choice and the chosen password keep
// their values.
void CBillingDialog::OnEraseInfo() {
  if (FrameworkMessageBox(GetSafeHwnd(), kEraseAllQuestionText, MB_YESNO) != IDYES) return;
  {
    CFlagScope own(copying_);
    for (int id : kEditIds) SetDlgItemText(id, "");
  }
  // With both sides of each pair now empty, the cardholder fields follow the user's again.
  nameEdited_ = addressEdited_ = phoneEdited_ = false;
}

void CBillingDialog::OnPassword() {
  // Owned by this dialog, so the buyer finishes one before going on in the other.
  CChoosePasswordDialog chooser(GetSafeHwnd());
  // Leaving the chooser any other way keeps the password from an earlier visit.
  if (chooser.DoModal() == IDOK) password = chooser.password;
}

// Returns the message for the first problem, or null when all checks pass. The empty test comes
// before the format test so that a missing card number gets its own message. Cardholder fields,
// e-mail and company may stay empty.
const char* CBillingDialog::FirstFailedCheck() const {
  if (userName.empty()) return kEnterNameText;
  if (userAddress.empty()) return kEnterAddressText;
  if (userPhone.empty()) return kEnterPhoneText;
  if (cardNumber.empty()) return kEnterCardNumberText;
  if (monthText.empty() || yearText.empty()) return kEnterExpiryText;
  if (!IsWellFormedCardNumber(cardNumber)) return kCardNumberDigitsText;
  return nullptr;
}

// Runs after the checks, so they judge the texts as entered. Card number and expiry are not cut.
void CBillingDialog::CutToRecordSizes() {
  userName = CutText(userName, kBillingNameChars);
  userAddress = CutText(userAddress, kBillingAddressChars);
  userPhone = CutText(userPhone, kBillingPhoneChars);
  cardholderName = CutText(cardholderName, kBillingNameChars);
  cardholderAddress = CutText(cardholderAddress, kBillingAddressChars);
  cardholderPhone = CutText(cardholderPhone, kBillingPhoneChars);
  email = CutText(email, kBillingEmailChars);
  companyName = CutText(companyName, kBillingCompanyChars);
}

void CBillingDialog::OnOK() {
  if (!UpdateData(true)) return;
  monthText = GetDlgItemText(IDC_BILLING_MONTH);
  yearText = GetDlgItemText(IDC_BILLING_YEAR);
  // A failed check returns before the base class's OnOK, so the buyer can correct the entry; the
  // members already hold what was typed.
  if (const char* failure = FirstFailedCheck()) {
    FrameworkMessageBox(GetSafeHwnd(), failure, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  CutToRecordSizes();
  // Puts the cut texts back on screen, so controls and members agree when the base class takes
  // over.
  FillControls();
  CDialog::OnOK();
}
