/*
 * Plays the buyer at the component's dialogs: it finds each window by its caption and controls,
 * fills it in, presses its button and waits until it is gone. FirstPurchase goes through billing,
 * the choice of a password and the order, while ReturningPurchase enters a password and goes
 * straight to the order. The steps must be called in the sequence in which the dialogs open, and a
 * required window that does not come or go in time ends the run with an exception.
 * StoreReturningBuyer uses no dialog and writes a buyer's record directly. The CPictures object
 * passed along numbers the screenshots of a run in one sequence.
 */
#include "buyer/scripted_buyer.h"

#include <stdexcept>
#include <thread>

#include "purchase/root_settings_step.h"
#include "store/buyer_store.h"

namespace buyer {
namespace {

using robot::CWindowDriver;
using robot::milliseconds;

// Control ids of the component's dialogs, as their templates have them.
constexpr int kPasswordEdit = 1060;
// Also the mark that tells the two password dialogs apart, as they share a caption: only the one
// for choosing a password has this second edit field.
constexpr int kPasswordAgain = 1090;
// Ids are unique only within one dialog. 1016, 1109 and 1110 occur in the order dialog as well, so
// an id means something only together with its window.
constexpr int kBillingName = 1015, kBillingAddress = 1016, kBillingPhone = 1109, kBillingEmail = 1120,
              kBillingCompany = 1000, kBillingCardNumber = 1110, kBillingMasterCard = 1112, kBillingVisa = 1102,
              kBillingMonth = 1027, kBillingYear = 1028;
constexpr int kOrderTax = 1125, kOrderName = 1133, kOrderAddress = 1016, kOrderPhone = 1109, kOrderCard = 1110,
              kOrderItem = 1121, kOrderPrice = 1122, kOrderTaxText = 1123, kOrderTotal = 1124;
constexpr int kProgressStatus = 1005;

// The transaction may take a while on a loaded machine (the card data is
// encrypted under a 2048-bit key).
constexpr milliseconds kTransactionWait{60000};

// GetDlgItem returns null when the window has no child with this id, which is an ordinary answer
// here and not an error.
bool HasControl(HWND window, int id) { return GetDlgItem(window, id) != nullptr; }

// The first visible dialog of this process whose caption is caption and that
// has (or has not) control id.
CWindowDriver WaitForDialogWith(const std::string& caption, int id, bool present, milliseconds timeout) {
  // The steady clock is not moved by changes to the system time, so the wait keeps its length.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (HWND window : robot::FindWindows({caption, robot::kDialogClass}))
      if (HasControl(window, id) == present) return CWindowDriver(window);
    // Checked after the search, so the windows are looked through at least once, however short the
    // timeout.
    if (std::chrono::steady_clock::now() >= deadline)
      throw robot::CRobotTimeout("no dialog \"" + caption + "\" " + (present ? "with" : "without") + " control " +
                                 std::to_string(id) + " appeared within " + std::to_string(timeout.count()) +
                                 " ms");
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Waiting for the window to go keeps the next step from finding the old dialog again, and turns
// input that the dialog did not accept into an error at this point.
void PressAndWaitGone(const CWindowDriver& window, int button) {
  window.ClickAsync(button);
  if (!robot::WaitUntilGone(window.Handle(), robot::kDefaultWait))
    throw std::runtime_error("\"" + window.Caption() + "\" stayed open after button " + std::to_string(button));
}

}  // namespace

// Without a folder no picture is taken, and the callers need not ask. The number comes first so
// that the files sort in the order they were taken, 01 before 02.
void CPictures::Take(const CWindowDriver& window, const std::string& name) {
  if (folder_.empty()) return;
  char number[8];
  std::snprintf(number, sizeof number, "%02d", count_ + 1);
  window.SaveScreenshot(folder_ + "/" + number + "-" + name + ".png");
  ++count_;  // only once saved: a window that went too soon leaves no gap
}

CWindowDriver WaitForBilling() { return CWindowDriver::WaitFor({kBillingCaption, robot::kDialogClass}); }

CWindowDriver WaitForPasswordEntry() {
  return WaitForDialogWith(kPasswordCaption, kPasswordAgain, false, robot::kDefaultWait);
}

CWindowDriver WaitForPasswordChoice() {
  return WaitForDialogWith(kPasswordCaption, kPasswordAgain, true, robot::kDefaultWait);
}

CWindowDriver WaitForOrder(bool testMode) {
  const std::string caption = std::string(kOrderCaption) + (testMode ? kTestModeSuffix : "");
  return CWindowDriver::WaitFor({caption, robot::kDialogClass});
}

CWindowDriver WaitForProgress() { return WaitForDialogWith("", kProgressStatus, true, robot::kDefaultWait); }

// Waits up to 60 seconds rather than the default, because the message may come only after the
// whole transaction.
CWindowDriver WaitForMessage(const std::string& caption) {
  return CWindowDriver::WaitFor(robot::MessageBoxWindow(caption), kTransactionWait);
}

void FillBilling(const CWindowDriver& billing, const BillingInput& input, CPictures& pictures) {
  billing.Type(kBillingName, input.name);
  billing.Type(kBillingAddress, input.address);
  billing.Type(kBillingPhone, input.phone);
  billing.Type(kBillingEmail, input.email);
  billing.Type(kBillingCompany, input.company);
  billing.Type(kBillingCardNumber, input.cardNumber);
  billing.Click(input.masterCard ? kBillingMasterCard : kBillingVisa);
  billing.PickComboEntry(kBillingMonth, input.month);
  // An empty input.year means the last year in the list, so a test need not name a year that will
  // one day be past. The list is checked first because back() must not be called on an empty
  // vector.
  const auto years = billing.ComboEntries(kBillingYear);
  if (years.empty()) throw std::runtime_error("the billing dialog offers no expiry year");
  billing.PickComboEntry(kBillingYear, input.year.empty() ? years.back() : input.year);
  // The picture has to be taken before OK is pressed, which closes the dialog.
  pictures.Take(billing, "billing");
  PressAndWaitGone(billing, IDOK);
}

void ChoosePassword(const std::string& password, CPictures& pictures) {
  const CWindowDriver choose = WaitForPasswordChoice();
  choose.Type(kPasswordEdit, password);
  choose.Type(kPasswordAgain, password);
  pictures.Take(choose, "choose-password");
  PressAndWaitGone(choose, IDOK);
}

void EnterPassword(const std::string& password, CPictures& pictures) {
  const CWindowDriver entry = WaitForPasswordEntry();
  entry.Type(kPasswordEdit, password);
  pictures.Take(entry, "password");
  PressAndWaitGone(entry, IDOK);
}

// Copies the texts out of the window, so the view can still be compared after the dialog has
// closed.
OrderView ReadOrder(const CWindowDriver& order) {
  OrderView v;
  v.caption = order.Caption();
  v.item = order.ControlText(kOrderItem);
  v.price = order.ControlText(kOrderPrice);
  v.tax = order.ControlText(kOrderTaxText);
  v.total = order.ControlText(kOrderTotal);
  v.cardholderName = order.ControlText(kOrderName);
  v.cardholderAddress = order.ControlText(kOrderAddress);
  v.cardholderPhone = order.ControlText(kOrderPhone);
  v.cardNumber = order.ControlText(kOrderCard);
  v.taxTicked = order.IsChecked(kOrderTax);
  return v;
}

// Returns the text of the test mode question, or an empty string when testMode is false and no
// question is expected.
std::string ConfirmOrder(const CWindowDriver& order, bool testMode, CPictures& pictures) {
  pictures.Take(order, testMode ? "order-test-mode" : "order");
  // Does not wait for the click to be handled: in test mode the question box must first be
  // answered, and it is this same thread that answers it.
  order.ClickAsync(IDOK);
  std::string question;
  if (testMode) {
    const CWindowDriver box = CWindowDriver::WaitFor(robot::MessageBoxWindow(kCaption));
    question = box.MessageText();
    pictures.Take(box, "test-mode-question");
    if (!box.PressAndWaitGone(IDYES)) throw std::runtime_error("the test mode question stayed open");
  }
  if (!robot::WaitUntilGone(order.Handle(), robot::kDefaultWait))
    throw std::runtime_error("the order dialog stayed open after Buy");
  return question;
}

void CancelWindow(const CWindowDriver& window) { PressAndWaitGone(window, IDCANCEL); }

// The text is read first, as the box no longer exists once OK is pressed.
std::string AnswerMessage(const CWindowDriver& box, CPictures& pictures, const std::string& name) {
  const std::string text = box.MessageText();
  pictures.Take(box, name);
  if (!box.PressAndWaitGone(IDOK)) throw std::runtime_error("the message box \"" + text + "\" stayed open");
  return text;
}

// The progress window may be gone before it is found or pictured, so a failure here is ignored and
// the purchase goes on. The wait is at most 3 seconds, which is also the delay when no such window
// appears.
void WatchProgress(CPictures& pictures) {
  try {
    const CWindowDriver progress = WaitForDialogWith("", kProgressStatus, true, milliseconds(3000));
    pictures.Take(progress, "progress");
  } catch (const std::exception&) {
  }
}

OrderView FirstPurchase(const BillingInput& input, const std::string& password, bool testMode,
                        CPictures& pictures) {
  FillBilling(WaitForBilling(), input, pictures);
  ChoosePassword(password, pictures);
  const CWindowDriver order = WaitForOrder(testMode);
  // Must come before ConfirmOrder, which closes the dialog that is read here.
  const OrderView view = ReadOrder(order);
  ConfirmOrder(order, testMode, pictures);
  WatchProgress(pictures);
  return view;
}

OrderView ReturningPurchase(const std::string& password, bool testMode, CPictures& pictures) {
  // Stands in for the billing and password choice steps, so a buyer's record must already be
  // stored under this password.
  EnterPassword(password, pictures);
  const CWindowDriver order = WaitForOrder(testMode);
  const OrderView view = ReadOrder(order);
  ConfirmOrder(order, testMode, pictures);
  WatchProgress(pictures);
  return view;
}

bool StoreReturningBuyer(const std::string& password, const std::string& name) {
  // The registry root and the record version are dealt with before the record is saved.
  SetRegistryRoot();
  CheckRecordVersion();
  BuyerRecord r;
  r.name = name;
  r.addr = "1 Main St\r\nDuluth";
  r.tel = "218 555 0100";
  // The cardholder is the buyer, so the later dialogs show the same name, address and phone for
  // both.
  r.cname = r.name;
  r.caddr = r.addr;
  r.ctel = r.tel;
  r.cardnum = "4111111111111111";
  r.cardtype = "VISA";
  r.carddt = "12/39";
  // SaveBuyerRecord reports success as 0, which becomes true here.
  return SaveBuyerRecord(password, r) == 0;
}

}  // namespace buyer
