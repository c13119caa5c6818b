#pragma once
// A buyer played by the test robot: answers the component's dialogs the way
// a person does (typing key by key, picking list entries, clicking), from a
// helper thread while the host's thread is inside Buy. The end-to-end tests,
// the demo's scripted buyer and the resource benchmark share these steps.
//
// Every step waits for its window with a bound and throws (CRobotTimeout or
// std::runtime_error) when the component shows something else.
#include <string>

#include "robot/window_driver.h"

namespace buyer {

inline constexpr char kCaption[] = "Cartwell";
inline constexpr char kBillingCaption[] = "Billing Information";
inline constexpr char kPasswordCaption[] = "Password";
inline constexpr char kOrderCaption[] = "Please confirm your order information:";
inline constexpr char kTestModeSuffix[] = " TEST MODE";

struct BillingInput {
  std::string name = "Ann Example";
  std::string address = "12 Lake Ave\rDuluth, MN 55802";  // \r: Enter starts a new line
  std::string phone = "218 555 0100";
  std::string email = "ann@example.com";
  std::string company = "Example Tools";
  std::string cardNumber = "4111111111111111";
  std::string month = "12";
  std::string year;  // empty: the list's last entry
  bool masterCard = false;
};

// Saves a PNG of each window the buyer passes, numbered in order, when a
// folder is given (Unix path); does nothing otherwise.
class CPictures {
 public:
  explicit CPictures(std::string folder = {}) : folder_(std::move(folder)) {}
  void Take(const robot::CWindowDriver& window, const std::string& name);
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  int count_ = 0;
};

// Dialogs and boxes by what they are.
robot::CWindowDriver WaitForBilling();
robot::CWindowDriver WaitForPasswordEntry();   // the returning buyer's
robot::CWindowDriver WaitForPasswordChoice();  // the first purchase's
robot::CWindowDriver WaitForOrder(bool testMode = false);
robot::CWindowDriver WaitForProgress();
robot::CWindowDriver WaitForMessage(const std::string& caption = kCaption);

// Fills the billing dialog and presses OK; waits until it has gone.
void FillBilling(const robot::CWindowDriver& billing, const BillingInput& input, CPictures& pictures);
// Types the password twice and presses OK.
void ChoosePassword(const std::string& password, CPictures& pictures);
// Types the password into the returning buyer's dialog and presses OK.
void EnterPassword(const std::string& password, CPictures& pictures);

// What the order dialog shows.
struct OrderView {
  std::string caption, item, price, tax, total, cardholderName, cardholderAddress, cardholderPhone, cardNumber;
  bool taxTicked = false;
};
OrderView ReadOrder(const robot::CWindowDriver& order);

// Presses "&Buy"; in test mode answers the question with Yes and returns its
// text. Waits until the dialog has gone.
std::string ConfirmOrder(const robot::CWindowDriver& order, bool testMode, CPictures& pictures);

// Photographs the progress dialog if it appears within a few seconds and
// stays long enough; a quick transaction may end before the robot sees it.
void WatchProgress(CPictures& pictures);

// Presses the window's Cancel and waits until it has gone.
void CancelWindow(const robot::CWindowDriver& window);

// Reads a message box's text, photographs it, presses OK and waits until it
// has gone.
std::string AnswerMessage(const robot::CWindowDriver& box, CPictures& pictures, const std::string& name);

// A first purchase as a person makes it: billing, password, order, and the
// transaction's progress. Returns the order as the dialog showed it.
OrderView FirstPurchase(const BillingInput& input, const std::string& password, bool testMode,
                        CPictures& pictures);
// A returning buyer: password, order, progress.
OrderView ReturningPurchase(const std::string& password, bool testMode, CPictures& pictures);

// Stores the record a first purchase would have left for a buyer of that
// name (Visa 4111111111111111, 12/39) under password, in the product root;
// false when the store refuses it.
bool StoreReturningBuyer(const std::string& password, const std::string& name = "Ann Buyer");

}  // namespace buyer
