// The billing information dialog, driven by the robot as a buyer would:
// typing one character at a time, clicking, answering the message boxes.
#include "ui/billing_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/message_box.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "ui/resources/resource_ids.h"

namespace {

using robot::CWindowDriver;

constexpr int kUserName = IDC_BILLING_USER_NAME;
constexpr int kUserAddress = IDC_BILLING_USER_ADDRESS;
constexpr int kUserPhone = IDC_BILLING_USER_PHONE;
constexpr int kEmail = IDC_BILLING_EMAIL;
constexpr int kCompany = IDC_BILLING_COMPANY;
constexpr int kCardNumber = IDC_BILLING_CARD_NUMBER;
constexpr int kMasterCard = IDC_BILLING_MASTERCARD;
constexpr int kVisa = IDC_BILLING_VISA;
constexpr int kCardholderName = IDC_BILLING_CARDHOLDER_NAME;
constexpr int kCardholderAddress = IDC_BILLING_CARDHOLDER_ADDRESS;
constexpr int kCardholderPhone = IDC_BILLING_CARDHOLDER_PHONE;
constexpr int kPassword = IDC_BILLING_PASSWORD;
constexpr int kErase = IDC_ERASE_INFO;
constexpr int kMonth = IDC_BILLING_MONTH;
constexpr int kYear = IDC_BILLING_YEAR;

constexpr char kNoName[] = "Please enter your name.";
constexpr char kNoAddress[] = "Please enter your address.";
constexpr char kNoPhone[] = "Please enter your phone number.";
constexpr char kNoCardNumber[] = "Please enter your credit card number.";
// One text serves several refusals: a number of nine or seventeen digits, one that starts with 3
// or 6, and one that holds a character other than a digit.
constexpr char kWrongDigits[] =
    "Your credit card number has the wrong number of digits. Please make sure it is correct.";
constexpr char kEraseQuestion[] = "Are you sure you want to erase all of your user information?";

CWindowDriver WaitForBillingDialog() { return CWindowDriver::WaitFor({"Billing Information", robot::kDialogClass}); }

// DoModal keeps this thread until the dialog ends, so the script runs on the robot's thread, which
// must be started first. A script has to end the dialog on each path it takes, or DoModal does not
// return. What it writes into captured variables may be read once RunDialog is back, since Finish
// has been called by then. Script helpers report trouble by throwing, and an empty text from
// Finish is the expected outcome.
INT_PTR RunDialog(CBillingDialog& dialog, const std::function<void(const CWindowDriver&)>& script) {
  robot::CRobotThread robot([&] { script(WaitForBillingDialog()); });
  const INT_PTR result = dialog.DoModal();
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

// The framework message box over the dialog: checks that the dialog owns it
// and that it has the buttons the style asks for, answers it with button
// and returns its text once the dialog has its turn again.
std::string Answer(const CWindowDriver& d, int button, std::vector<int> buttons = {IDOK}) {
  auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(framework::FrameworkCaption()));
  if (GetWindow(box.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the message box is not the dialog's");
  for (int id : buttons)
    if (!GetDlgItem(box.Handle(), id)) throw std::runtime_error("the message box lacks button " + std::to_string(id));
  // Read before the button is pressed, because the box and its text are gone afterwards.
  const std::string text = box.MessageText();
  if (!box.PressAndWaitGone(button)) throw std::runtime_error("the message box stayed");
  d.Sync();
  return text;
}

// Presses OK and returns the message it gives, answered; "" when the dialog
// closed instead.
std::string PressOk(const CWindowDriver& d) {
  // The click must not wait for its handler: OK may open a modal message box, and this same thread
  // is the one that has to answer it.
  d.ClickAsync(IDOK);
  // Polls for either outcome, 500 times with 10 ms between, so about five seconds at least before
  // giving up. The closed dialog is looked for first, as there is then no box to wait for.
  for (int i = 0; i < 500; ++i) {
    if (!IsWindow(d.Handle())) return "";
    const auto boxes = robot::FindWindows(robot::MessageBoxWindow(framework::FrameworkCaption()));
    if (!boxes.empty()) {
      // The message box's icon is its static control 1088 under Wine.
      const LRESULT icon = robot::SendBounded(GetDlgItem(boxes.front(), 1088), STM_GETICON);
      // LoadIcon hands out one shared handle for a system icon, so comparing handles is enough to
      // tell which icon the box shows.
      if (reinterpret_cast<HICON>(icon) != LoadIcon(nullptr, IDI_EXCLAMATION))
        throw std::runtime_error("the message box shows no exclamation icon");
      const std::string text = Answer(d, IDOK);
      if (!d.StillOpen()) throw std::runtime_error("the dialog closed after \"" + text + "\"");
      return text;
    }
    Sleep(10);
  }
  throw std::runtime_error("OK neither closed the dialog nor showed a message");
}

int CurrentYear() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now.wYear;
}

// Pads as the lists do: 7 becomes "07". Callers reduce years modulo 100 before they come here.
std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// Gives the position in the list counted from 0, or CB_ERR, which is -1, when nothing is selected.
int SelectedIndex(const CWindowDriver& d, int combo) {
  return static_cast<int>(robot::SendBounded(GetDlgItem(d.Handle(), combo), CB_GETCURSEL));
}

std::string SelectedText(const CWindowDriver& d, int combo) { return d.ControlText(combo); }

// Types a complete, valid set of billing information, the user's fields
// first so the cardholder's follow them.
void TypeValidEntries(const CWindowDriver& d) {
  // The "\r" typed in the address below is the Enter key, which the multiline edit stores as
  // "\r\n". E-mail and company are filled in for completeness; OK does not ask for them.
  d.Type(kUserName, "Ann Lee");
  d.Type(kUserAddress, "5 Oak St\rDuluth, MN 55802");
  d.Type(kUserPhone, "218 555 0100");
  d.Type(kEmail, "ann@example.org");
  d.Type(kCompany, "Lee Tools");
  d.Type(kCardNumber, "4111111111111111");
}

// ---- The record's fields in and out.

TEST(BillingDialogMembers, ConstructedEmptyWithNoCardChoice) {
  CBillingDialog dialog;
  EXPECT_EQ(dialog.cardChoice, -1);
  // The remaining members are compared through pointers, so that one loop covers all the texts.
  for (const std::string* text : {&dialog.password, &dialog.userName, &dialog.userAddress, &dialog.userPhone,
                                  &dialog.email, &dialog.companyName, &dialog.cardholderName,
                                  &dialog.cardholderAddress, &dialog.cardholderPhone, &dialog.cardNumber,
                                  &dialog.monthText, &dialog.yearText})
    EXPECT_EQ(*text, "");
}

TEST(BillingDialogMembers, ShowRecordAndStoreIntoMapTheFields) {
  // The values differ from each other, so two fields swapped in the mapping would show. The expiry
  // "07/31" is one text in the record and becomes the month "07" and the year "31" in the dialog.
  BuyerRecord record{"Ann", "1 A St", "555", "a@b.c", "Co", "Bo", "2 B St", "666",
                     "5111111111", "MC", "07/31", "0"};
  CBillingDialog dialog;
  // The record has no password field, so showing a record must leave this one alone.
  dialog.password = "kept-password";
  dialog.ShowRecord(record);
  EXPECT_EQ(dialog.userName, "Ann");
  EXPECT_EQ(dialog.userAddress, "1 A St");
  EXPECT_EQ(dialog.userPhone, "555");
  EXPECT_EQ(dialog.email, "a@b.c");
  EXPECT_EQ(dialog.companyName, "Co");
  EXPECT_EQ(dialog.cardholderName, "Bo");
  EXPECT_EQ(dialog.cardholderAddress, "2 B St");
  EXPECT_EQ(dialog.cardholderPhone, "666");
  EXPECT_EQ(dialog.cardNumber, "5111111111");
  EXPECT_EQ(dialog.monthText, "07");
  EXPECT_EQ(dialog.yearText, "31");
  EXPECT_EQ(dialog.cardChoice, kBillingMasterCard);
  EXPECT_EQ(dialog.password, "kept-password");
  BuyerRecord back;
  // The dialog does not hold actnum, so StoreInto must leave whatever the record had. Giving the
  // expected record the same marker lets the whole records be compared at once.
  back.actnum = "untouched";
  dialog.StoreInto(back);
  record.actnum = "untouched";
  EXPECT_EQ(back, record);

  // Only the exact text "MC" selects MasterCard. Another case, a trailing space or no text at all
  // falls to Visa, and storing then writes the plain "VISA" in place of what was read.
  for (const char* type : {"VISA", "mc", "", "MC "}) {
    record.cardtype = type;
    dialog.ShowRecord(record);
    EXPECT_EQ(dialog.cardChoice, kBillingVisa) << type;
    dialog.StoreInto(back);
    EXPECT_EQ(back.cardtype, "VISA");
  }
  // Without a slash there is nothing to split at: the month is empty and the whole text goes to
  // the year.
  record.carddt = "1231";
  dialog.ShowRecord(record);
  EXPECT_EQ(dialog.monthText, "");
  EXPECT_EQ(dialog.yearText, "1231");
  // The split is at the first slash only, so "12/31/x" keeps its second slash in the year.
  record.carddt = "12/31/x";
  dialog.ShowRecord(record);
  EXPECT_EQ(dialog.monthText, "12");
  EXPECT_EQ(dialog.yearText, "31/x");
}

// ---- Copying the user's fields into the cardholder's.

// Each letter typed into a user field shows at once in the cardholder field,
// until the buyer types there; then that pair alone stops following.
TEST(BillingDialog, CardholderFieldsFollowTheUserFieldsLetterByLetter) {
  CBillingDialog dialog;
  std::vector<std::string> names, phones;
  std::string nameAfterOwnTyping, addressAfterTyping, phoneAfterTyping;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    const std::string name = "Ann Lee";
    for (size_t i = 1; i <= name.size(); ++i) {
      // TypeMore adds to what the edit holds, while Type replaces it. Reading the cardholder field
      // after each letter shows that the copy is made at once and not when the focus leaves.
      d.TypeMore(kUserName, name.substr(i - 1, 1));
      names.push_back(d.ControlText(kCardholderName));
    }
    for (char c : std::string("555 01")) {
      d.TypeMore(kUserPhone, std::string(1, c));
      phones.push_back(d.ControlText(kCardholderPhone));
    }
    // The buyer's own text ends the following for the name pair. The address and phone typed after
    // it must still be copied, which shows that each pair keeps its own state.
    d.Type(kCardholderName, "A. Lee");
    d.TypeMore(kUserName, "-Smith");
    nameAfterOwnTyping = d.ControlText(kCardholderName);
    d.Type(kUserAddress, "5 Oak St\rDuluth");
    addressAfterTyping = d.ControlText(kCardholderAddress);
    d.TypeMore(kUserPhone, "00");
    phoneAfterTyping = d.ControlText(kCardholderPhone);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"A", "An", "Ann", "Ann ", "Ann L", "Ann Le", "Ann Lee"}));
  EXPECT_EQ(phones, (std::vector<std::string>{"5", "55", "555", "555 ", "555 0", "555 01"}));
  EXPECT_EQ(nameAfterOwnTyping, "A. Lee");
  EXPECT_EQ(addressAfterTyping, "5 Oak St\r\nDuluth");
  EXPECT_EQ(phoneAfterTyping, "555 0100");
}

// Opened with a stored record: a pair whose texts differ keeps them apart,
// a pair whose texts are the same follows.
TEST(BillingDialog, OpenedPairsFollowOnlyWhenTheyWereEqual) {
  CBillingDialog dialog;
  // Only the name pair starts out equal. Typing is then added to all three user fields, so one run
  // shows both outcomes side by side.
  dialog.userName = "Ann Lee";
  dialog.cardholderName = "Ann Lee";
  dialog.userAddress = "5 Oak St";
  dialog.cardholderAddress = "PO Box 9";
  dialog.userPhone = "555";
  dialog.cardholderPhone = "777";
  std::string name, address, phone;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.TypeMore(kUserName, "-Smith");
    d.TypeMore(kUserAddress, ", Apt 2");
    d.TypeMore(kUserPhone, "1");
    name = d.ControlText(kCardholderName);
    address = d.ControlText(kCardholderAddress);
    phone = d.ControlText(kCardholderPhone);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(name, "Ann Lee-Smith");
  EXPECT_EQ(address, "PO Box 9");
  EXPECT_EQ(phone, "777");
}

// An empty cardholder name or phone opens showing the user's, keeps
// following it, and is taken on OK. The dialog's own write of that text
// must not count as the buyer's typing.
TEST(BillingDialog, EmptyCardholderNameAndPhoneOpenFollowingTheUsers) {
  CBillingDialog dialog;
  dialog.userName = "Ann Lee";
  // The address is the exception: its empty cardholder field is not filled from the user's when
  // the dialog opens. The two texts therefore differ, and the pair stays apart like any other
  // unequal pair.
  dialog.userAddress = "5 Oak St";
  dialog.userPhone = "555";
  // Ten digits starting with 4, so that OK accepts the entry and the followed texts reach the
  // members.
  dialog.cardNumber = "4111111111";
  std::string openedName, openedPhone, openedAddress, name, phone, address;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    openedName = d.ControlText(kCardholderName);
    openedPhone = d.ControlText(kCardholderPhone);
    openedAddress = d.ControlText(kCardholderAddress);
    // Typing after opening is what tells following from a single copy: the cardholder name must
    // become "Ann Leee" and the phone "5551".
    d.TypeMore(kUserName, "e");
    d.TypeMore(kUserPhone, "1");
    d.TypeMore(kUserAddress, "X");
    name = d.ControlText(kCardholderName);
    phone = d.ControlText(kCardholderPhone);
    address = d.ControlText(kCardholderAddress);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(openedName, "Ann Lee");
  EXPECT_EQ(openedPhone, "555");
  EXPECT_EQ(openedAddress, "");  // the address pair differs: it keeps apart
  EXPECT_EQ(name, "Ann Leee");
  EXPECT_EQ(phone, "5551");
  EXPECT_EQ(address, "");
  EXPECT_EQ(dialog.cardholderName, "Ann Leee");
  EXPECT_EQ(dialog.cardholderPhone, "5551");
  EXPECT_EQ(dialog.cardholderAddress, "");
}

// ---- Checks of OK.

// From an empty dialog, OK names the first missing field each time, the
// dialog staying open with what was typed, until everything is there.
TEST(BillingDialog, OkReportsTheFirstMissingFieldInOrder) {
  CBillingDialog dialog;
  std::vector<std::string> messages;
  bool keptTyping = false;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    // Each press comes after exactly one more field is filled in, so the list of messages gives
    // the order of the checks: name, address, phone, card number present, card number valid.
    messages.push_back(PressOk(d));
    d.Type(kUserName, "Ann Lee");
    messages.push_back(PressOk(d));
    d.Type(kUserAddress, "5 Oak St\rDuluth");
    messages.push_back(PressOk(d));
    d.Type(kUserPhone, "555 0100");
    messages.push_back(PressOk(d));
    // Nine digits are one too few. The tenth, added below, makes the same number acceptable, and
    // the last press closes the dialog and gives "".
    d.Type(kCardNumber, "411111111");
    messages.push_back(PressOk(d));
    keptTyping = d.ControlText(kUserName) == "Ann Lee" && d.ControlText(kUserAddress) == "5 Oak St\r\nDuluth" &&
                 d.ControlText(kUserPhone) == "555 0100" && d.ControlText(kCardNumber) == "411111111";
    d.TypeMore(kCardNumber, "1");
    messages.push_back(PressOk(d));
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(messages,
            (std::vector<std::string>{kNoName, kNoAddress, kNoPhone, kNoCardNumber, kWrongDigits, ""}));
  EXPECT_TRUE(keptTyping);
  EXPECT_EQ(dialog.userName, "Ann Lee");
  EXPECT_EQ(dialog.cardholderName, "Ann Lee");
  EXPECT_EQ(dialog.userAddress, "5 Oak St\r\nDuluth");
  EXPECT_EQ(dialog.cardholderAddress, "5 Oak St\r\nDuluth");
  EXPECT_EQ(dialog.cardNumber, "4111111111");
  // No card type was clicked, so the choice is the MasterCard button shown at the start, even
  // though the number begins with 4.
  EXPECT_EQ(dialog.cardChoice, kBillingMasterCard);
  EXPECT_EQ(dialog.email, "");
  EXPECT_EQ(dialog.companyName, "");
}

// Each check alone: a complete entry with one field missing gives that
// field's message, even when a later field is wrong too.
struct MissingCase {
  // emptied is the control to clear, and message is the text OK must then give.
  const char* label;
  int emptied;
  const char* message;
};
// GoogleTest finds this overload by the argument's type and prints the label in place of the
// struct's raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

class BillingMissingField : public ::testing::TestWithParam<MissingCase> {};

TEST_P(BillingMissingField, GivesItsMessageFirst) {
  const MissingCase& c = GetParam();
  CBillingDialog dialog;
  // Starts as a text that no outcome gives: "" would mean that the dialog closed, so a script that
  // never got to press OK must not leave that behind.
  std::string message = "none";
  RunDialog(dialog, [&](const CWindowDriver& d) {
    TypeValidEntries(d);
    // Two things are wrong at once here, so a card number check that ran before the missing
    // field's would give the wrong message. The card number's own case skips this, as the field is
    // emptied just below.
    if (c.emptied != kCardNumber) d.Type(kCardNumber, "3111");  // also wrong, but checked last
    d.Type(c.emptied, "");
    message = PressOk(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(message, c.message);
}

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Fields, BillingMissingField,
                         ::testing::Values(MissingCase{"UserName", kUserName, kNoName},
                                           MissingCase{"UserAddress", kUserAddress, kNoAddress},
                                           MissingCase{"UserPhone", kUserPhone, kNoPhone},
                                           MissingCase{"CardNumber", kCardNumber, kNoCardNumber}),
                         [](const auto& p) { return std::string(p.param.label); });

// radio is the card type clicked before the number is typed, and accepted says whether OK should
// close the dialog.
struct NumberCase {
  const char* label;
  const char* number;
  int radio;
  bool accepted;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class BillingCardNumber : public ::testing::TestWithParam<NumberCase> {};

// The number typed by the buyer; the chosen card type does not matter.
TEST_P(BillingCardNumber, TypedNumberIsCheckedForLengthAndFirstDigit) {
  const NumberCase& c = GetParam();
  CBillingDialog dialog;
  std::string message = "none";
  bool keptChoice = false;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    TypeValidEntries(d);
    // Clicked before the number is typed, so that IsChecked afterwards can show whether typing
    // moved the choice.
    d.Click(c.radio);
    d.Type(kCardNumber, c.number);
    keptChoice = d.IsChecked(c.radio);  // typing the number chooses no card type here
    message = PressOk(d);
    // A refused number leaves the dialog open, and the script must end it. After an accepted one
    // the window is gone and there is nothing left to cancel.
    if (!message.empty()) d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(message, c.accepted ? "" : kWrongDigits);
  EXPECT_EQ(result, c.accepted ? IDOK : IDCANCEL);
  EXPECT_TRUE(keptChoice);
  if (c.accepted) {
    EXPECT_EQ(dialog.cardNumber, c.number);
    EXPECT_EQ(dialog.cardChoice, c.radio == kVisa ? kBillingVisa : kBillingMasterCard);
  }
}

// Nine and ten digits, then sixteen and seventeen, stand on either side of the two limits. The
// last two cases pair a number with the other brand's button, and both are accepted.
INSTANTIATE_TEST_SUITE_P(Numbers, BillingCardNumber,
                         ::testing::Values(NumberCase{"NineDigits", "411111111", kVisa, false},
                                           NumberCase{"SeventeenDigits", "41111111111111111", kVisa, false},
                                           NumberCase{"SixteenStartingWith3", "3111111111111111", kVisa, false},
                                           NumberCase{"TenStartingWith6", "6011111111", kMasterCard, false},
                                           NumberCase{"TenStartingWith4", "4111111111", kVisa, true},
                                           NumberCase{"SixteenStartingWith5", "5555555555554444", kMasterCard, true},
                                           NumberCase{"VisaNumberWithMasterCardChosen", "4111111111111111", kMasterCard,
                                                      true},
                                           NumberCase{"MasterCardNumberWithVisaChosen", "5111111111", kVisa, true}),
                         [](const auto& p) { return std::string(p.param.label); });

// The edit takes digits only from the keyboard, but a stored record or the
// clipboard can bring anything: such a number is refused with the same
// message, since the store could not give it back.
TEST(BillingDialog, CardNumberOfOtherCharactersThanDigitsIsRefused) {
  // Each text starts with 4 and has between 10 and 16 characters, so neither the length nor the
  // first digit can be the reason for the refusal. The second literal is split because a hex
  // escape takes all the hex digits that follow: "\x801" would be read as one character.
  for (const char* number : {"4111*1111111", "41111111111111\x80" "1", "4111 1111 1111", "411111111111\t1"}) {
    CBillingDialog dialog;
    dialog.cardNumber = number;
    std::string message = "none", shown;
    RunDialog(dialog, [&](const CWindowDriver& d) {
      // Read before anything is typed: the stored text must appear unchanged, odd character
      // included, and be refused only on OK.
      shown = d.ControlText(kCardNumber);
      d.Type(kUserName, "Ann Lee");
      d.Type(kUserAddress, "5 Oak St");
      d.Type(kUserPhone, "555");
      message = PressOk(d);
      d.EndWith(IDCANCEL);
    });
    EXPECT_EQ(shown, number);
    EXPECT_EQ(message, kWrongDigits) << number;
  }
}

// Puts text on the clipboard, from the robot's thread.
void SetClipboardText(const std::string& text) {
  if (!OpenClipboard(nullptr)) throw std::runtime_error("cannot open the clipboard");
  EmptyClipboard();
  // SetClipboardData needs movable global memory, and CF_TEXT ends at a zero byte, hence the extra
  // byte.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (memory) {
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // Once the call succeeds the memory belongs to the system and must not be freed here. Only a
    // failed call leaves it with this function.
    if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

TEST(BillingDialog, TypedNonDigitsAreRefusedByTheEditAndPastedOnesByOk) {
  CBillingDialog dialog;
  std::string typed, pasted, message = "none";
  RunDialog(dialog, [&](const CWindowDriver& d) {
    TypeValidEntries(d);
    // The edit drops the dashes as they are typed, which leaves the ten digits "4111111111".
    d.Type(kCardNumber, "4111-1111-11");
    typed = d.ControlText(kCardNumber);
    SetClipboardText("4111-1111-1111");
    // Emptied first because a paste inserts at the caret and would otherwise add to the typed
    // number. WM_PASTE does not pass through the edit's check of typed characters, so the dashes
    // get in.
    d.Type(kCardNumber, "");
    robot::SendBounded(GetDlgItem(d.Handle(), kCardNumber), WM_PASTE);
    pasted = d.ControlText(kCardNumber);
    message = PressOk(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(typed, "4111111111");
  EXPECT_EQ(pasted, "4111-1111-1111");
  EXPECT_EQ(message, kWrongDigits);
}

// ---- What OK keeps.

TEST(BillingDialog, ATypedNameOfSixtyCharactersIsKeptAsItsFirst49) {
  const std::string sixty = "Bartholomew Maximilian Fitzgerald-Worthington of Lake Superior";
  // The sentence is a little longer than needed. This check makes sure that the cut below really
  // yields 60 characters.
  ASSERT_GE(sixty.size(), 60u);
  const std::string name = sixty.substr(0, 60);
  CBillingDialog dialog;
  std::string shownBeforeOk;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    TypeValidEntries(d);
    d.Type(kUserName, name);
    // All 60 characters are still in the copied field before OK, so the cut to 49 happens when the
    // dialog is accepted and not during typing.
    shownBeforeOk = d.ControlText(kCardholderName);
    EXPECT_EQ(PressOk(d), "");
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shownBeforeOk, name);
  EXPECT_EQ(dialog.userName, name.substr(0, 49));
  EXPECT_EQ(dialog.cardholderName, name.substr(0, 49));
}

TEST(BillingDialog, OkCutsEveryTextToItsStoredSize) {
  CBillingDialog dialog;
  const auto longText = [](char c, size_t n) { return std::string(n, c); };
  // Set as members, not typed, so the texts are already too long when the dialog opens. The user's
  // and the cardholder's texts differ in each pair, so no copying hides a wrong size.
  dialog.userName = longText('a', 80);
  dialog.userAddress = longText('b', 150) + "\r\n" + longText('c', 150);
  dialog.userPhone = longText('1', 40);
  dialog.cardholderName = longText('d', 50);
  dialog.cardholderAddress = longText('e', 198) + "\r\nf";  // a cut between CR and LF
  dialog.cardholderPhone = longText('2', 30);
  dialog.email = longText('g', 60);
  // Exactly at the limit of 49, so this one must come back whole, whereas the 50 letters of the
  // cardholder name lose one.
  dialog.companyName = longText('h', 49);
  dialog.cardNumber = "5111111111";
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) { EXPECT_EQ(PressOk(d), ""); });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.userName, longText('a', 49));
  // An address keeps 199 characters, and the line break counts as two of them: 150 + 2 + 47 = 199.
  EXPECT_EQ(dialog.userAddress, longText('b', 150) + "\r\n" + longText('c', 47));
  EXPECT_EQ(dialog.userPhone, longText('1', 29));
  EXPECT_EQ(dialog.cardholderName, longText('d', 49));
  // The limit of 199 falls right after the CR. A lone CR must not be kept, so the text ends at
  // 198.
  EXPECT_EQ(dialog.cardholderAddress, longText('e', 198));
  EXPECT_EQ(dialog.cardholderPhone, longText('2', 29));
  EXPECT_EQ(dialog.email, longText('g', 49));
  EXPECT_EQ(dialog.companyName, longText('h', 49));
}

// ---- The expiry lists.

TEST(BillingDialog, ListsOfferTwelveMonthsAndSixteenYearsFromTheCurrentOne) {
  CBillingDialog dialog;
  std::vector<std::string> months, years;
  std::string month, year;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    months = d.ComboEntries(kMonth);
    years = d.ComboEntries(kYear);
    month = SelectedText(d, kMonth);
    year = SelectedText(d, kYear);
    d.EndWith(IDCANCEL);
  });
  std::vector<std::string> expectedMonths, expectedYears;
  for (int m = 1; m <= 12; ++m) expectedMonths.push_back(TwoDigits(m));
  // The remainder carries the list over the turn of a century: from 2090, the entry for k = 15 is
  // 2105 and shows as "05".
  for (int k = 0; k < 16; ++k) expectedYears.push_back(TwoDigits((CurrentYear() + k) % 100));
  EXPECT_EQ(months, expectedMonths);
  EXPECT_EQ(years, expectedYears);
  EXPECT_EQ(month, "01");  // empty texts select the first entries
  EXPECT_EQ(year, TwoDigits(CurrentYear() % 100));
}

// month and year are the stored texts, and the two indexes are the list positions that must be
// selected when the dialog opens.
struct ListCase {
  const char* label;
  std::string month, year;
  int monthIndex, yearIndex;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

// The year that this run's current year sets, k years on, as two digits.
std::string YearsOn(int k) { return TwoDigits(((CurrentYear() + k) % 100 + 100) % 100); }

// Where a two-digit year lands in this year's list: its offset from the
// current year when that is 0 to 15, else the first entry.
int ExpectedYearIndex(int twoDigits) {
  // The second remainder keeps the offset from going negative. With a current year ending in 95,
  // the year 05 gives 5 - 95 = -90, then 10 after adding 100, so it is the eleventh entry. With
  // one ending in 30, the year 29 gives 99 and falls back to the first.
  const int offset = ((twoDigits - CurrentYear() % 100) % 100 + 100) % 100;
  return offset < 16 ? offset : 0;
}

class BillingLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(BillingLists, OpenSelectingTheStoredEntryOrTheFirst) {
  const ListCase& c = GetParam();
  CBillingDialog dialog;
  dialog.monthText = c.month;
  dialog.yearText = c.year;
  // -2 is neither a list position nor the -1 that stands for no selection, so a value the script
  // never set is easy to tell.
  int monthIndex = -2, yearIndex = -2;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    monthIndex = SelectedIndex(d, kMonth);
    yearIndex = SelectedIndex(d, kYear);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(monthIndex, c.monthIndex);
  EXPECT_EQ(yearIndex, c.yearIndex);
  EXPECT_EQ(dialog.monthText, c.month);  // Cancel changes no member
  EXPECT_EQ(dialog.yearText, c.year);
}

// "7" and "07" both select position 6, so the month is matched by its value and not by its
// spelling. Year cases are given relative to the current year so that they hold whenever the tests
// run; 49 and 50 are fixed, and their expected position is worked out instead.
INSTANTIATE_TEST_SUITE_P(
    Selections, BillingLists,
    ::testing::Values(ListCase{"Empty", "", "", 0, 0}, ListCase{"ThisYear", "07", YearsOn(0), 6, 0},
                      ListCase{"NextYear", "7", YearsOn(1), 6, 1}, ListCase{"LastEntry", "12", YearsOn(15), 11, 15},
                      ListCase{"BeyondTheList", "13", YearsOn(16), 0, 0},
                      // A stored year in the past shows as the current one.
                      ListCase{"TwoYearsAgo", "00", YearsOn(-2), 0, 0}, ListCase{"LastYear", "11", YearsOn(-1), 10, 0},
                      ListCase{"Year49", "01", "49", 0, ExpectedYearIndex(49)},
                      ListCase{"Year50", "01", "50", 0, ExpectedYearIndex(50)},
                      ListCase{"NotANumber", "ab", "cd", 0, 0}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(BillingDialog, OkTakesTheMonthAndYearPicked) {
  CBillingDialog dialog;
  dialog.cardNumber = "4111111111";
  // A stored month other than the one picked below, so that a pick that was ignored would leave
  // "03" and fail the test.
  dialog.monthText = "03";
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kUserName, "Ann");
    d.Type(kUserAddress, "1 A St");
    d.Type(kUserPhone, "555");
    d.PickComboEntry(kMonth, "11");
    d.PickComboEntry(kYear, YearsOn(15));
    EXPECT_EQ(PressOk(d), "");
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.monthText, "11");
  EXPECT_EQ(dialog.yearText, YearsOn(15));
}

// ---- Card choice.

TEST(BillingDialog, NoChoiceShowsAsMasterCardAndVisaAsVisa) {
  // given is the member before opening, master and visa are the buttons then shown, and afterOk is
  // the member once OK is accepted.
  struct Case {
    int given;
    bool master, visa;
    int afterOk;
  };
  for (const Case& c : {Case{-1, true, false, kBillingMasterCard}, Case{kBillingMasterCard, true, false, kBillingMasterCard},
                        Case{kBillingVisa, false, true, kBillingVisa}, Case{7, true, false, kBillingMasterCard}}) {
    // Each value is tried with both endings. OK stores the button that was shown, so -1 and the
    // unknown 7 become MasterCard, while Cancel leaves even those values as they were.
    for (bool ok : {false, true}) {
      CBillingDialog dialog;
      dialog.cardChoice = c.given;
      dialog.userName = "Ann";
      dialog.userAddress = "1 A St";
      dialog.userPhone = "555";
      dialog.cardNumber = "5111111111";
      bool master = false, visa = false;
      RunDialog(dialog, [&](const CWindowDriver& d) {
        master = d.IsChecked(kMasterCard);
        visa = d.IsChecked(kVisa);
        if (ok)
          EXPECT_EQ(PressOk(d), "");
        else d.EndWith(IDCANCEL);
      });
      EXPECT_EQ(master, c.master) << c.given;
      EXPECT_EQ(visa, c.visa) << c.given;
      EXPECT_EQ(dialog.cardChoice, ok ? c.afterOk : c.given) << c.given << (ok ? " OK" : " Cancel");
    }
  }
}

// ---- Cancel, Erase Info, Password.

CBillingDialog& FillAll(CBillingDialog& dialog) {
  // Each cardholder text differs from the user's, so all three pairs open apart. Visa is chosen
  // because MasterCard is what the dialog shows by default, and the year lies inside the list, so
  // it can be selected.
  dialog.password = "old-password";
  dialog.userName = "Ann Lee";
  dialog.userAddress = "5 Oak St\r\nDuluth";
  dialog.userPhone = "555";
  dialog.email = "ann@example.org";
  dialog.companyName = "Lee Tools";
  dialog.cardholderName = "A. Lee";
  dialog.cardholderAddress = "PO Box 9";
  dialog.cardholderPhone = "777";
  dialog.cardNumber = "5111111111";
  dialog.cardChoice = kBillingVisa;
  dialog.monthText = "05";
  dialog.yearText = YearsOn(2);
  return dialog;
}

// Flattens the dialog into texts so that one comparison covers it and a failure prints them all. A
// member added to the dialog has to be added here too, or the Cancel tests will not notice a
// change to it.
std::vector<std::string> Members(const CBillingDialog& d) {
  return {d.password,          d.userName,       d.userAddress,     d.userPhone,  d.email,
          d.companyName,       d.cardholderName, d.cardholderAddress, d.cardholderPhone, d.cardNumber,
          std::to_string(d.cardChoice), d.monthText, d.yearText};
}

TEST(BillingDialog, CancelChangesNoMember) {
  // Both are filled alike but the reference is never opened, so any difference at the end comes
  // from the dialog's run.
  CBillingDialog reference, dialog;
  FillAll(reference);
  FillAll(dialog);
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    // Touches an edit, the card number, a radio button and a list, so that each kind of control
    // has a change for Cancel to discard.
    d.Type(kUserName, "Someone Else");
    d.Type(kCardNumber, "4111111111");
    d.Click(kMasterCard);
    d.PickComboEntry(kMonth, "12");
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(Members(dialog), Members(reference));
}

// The caption's close box and Escape end the dialog as Cancel does.
TEST(BillingDialog, CloseBoxAndEscapeEndWithCancelAndChangeNoMember) {
  for (bool closeBox : {true, false}) {
    CBillingDialog reference, dialog;
    FillAll(reference);
    FillAll(dialog);
    const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
      d.Type(kCardholderName, "Someone Else");
      // Both ways of closing are posted and return at once, which is why the script then waits for
      // the window to go, and throws if it does not.
      if (closeBox)
        PostMessageA(d.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        d.PressKey(kCardholderName, VK_ESCAPE);
      if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
    });
    EXPECT_EQ(result, IDCANCEL) << (closeBox ? "close box" : "Escape");
    EXPECT_EQ(Members(dialog), Members(reference));
  }
}

// Erase Info clears these edits. Their order matters only in that the texts before and after are
// collected in the same one.
const std::vector<int> kNineEdits = {kUserName, kUserAddress, kUserPhone, kEmail, kCompany,
                                     kCardNumber, kCardholderName, kCardholderAddress, kCardholderPhone};

TEST(BillingDialog, EraseInfoAnsweredNoChangesNothing) {
  CBillingDialog dialog;
  FillAll(dialog);
  std::string question;
  std::vector<std::string> before, after;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    for (int id : kNineEdits) before.push_back(d.ControlText(id));
    d.ClickAsync(kErase);
    // The question must offer both Yes and No, and Answer throws if either button is missing.
    question = Answer(d, IDNO, {IDYES, IDNO});
    for (int id : kNineEdits) after.push_back(d.ControlText(id));
    if (!d.StillOpen()) throw std::runtime_error("the dialog closed");
    d.TypeMore(kUserName, "x");  // the name pair still keeps apart
    after.push_back(d.ControlText(kCardholderName));
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(question, kEraseQuestion);
  // The tenth entry matches the cardholder name read after the extra letter was typed. It must
  // still be "A. Lee", since answering No may not make the pairs follow again.
  before.push_back("A. Lee");
  EXPECT_EQ(after, before);
}

// Yes empties the nine edits and lets every pair follow again; the lists,
// the card choice and the password stay.
TEST(BillingDialog, EraseInfoAnsweredYesEmptiesTheEditsAndTheyFollowAgain) {
  CBillingDialog dialog;
  FillAll(dialog);
  std::vector<std::string> after;
  std::string month, year, followed;
  bool visa = false;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    // Neither the stored "05" nor the first entry "01", so a list reset to either of them by the
    // erasing would be noticed.
    d.PickComboEntry(kMonth, "09");
    d.ClickAsync(kErase);
    Answer(d, IDYES, {IDYES, IDNO});
    if (!d.StillOpen()) throw std::runtime_error("the dialog closed");
    for (int id : kNineEdits) after.push_back(d.ControlText(id));
    month = SelectedText(d, kMonth);
    year = SelectedText(d, kYear);
    visa = d.IsChecked(kVisa);
    // Typed only into the user's fields. Before the erasing all three pairs were apart, so finding
    // these texts in the cardholder fields shows that following has started again.
    d.Type(kUserName, "Bo");
    d.Type(kUserAddress, "2 B St");
    d.Type(kUserPhone, "666");
    followed = d.ControlText(kCardholderName) + "|" + d.ControlText(kCardholderAddress) + "|" +
               d.ControlText(kCardholderPhone);
    // The erased number has to be entered anew before OK accepts the dialog. The e-mail address
    // stays empty and is stored that way.
    d.Type(kCardNumber, "4111111111");
    EXPECT_EQ(PressOk(d), "");
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(after, std::vector<std::string>(9, ""));
  EXPECT_EQ(month, "09");
  EXPECT_EQ(year, YearsOn(2));
  EXPECT_TRUE(visa);
  EXPECT_EQ(followed, "Bo|2 B St|666");
  EXPECT_EQ(dialog.password, "old-password");
  EXPECT_EQ(dialog.cardChoice, kBillingVisa);
  EXPECT_EQ(dialog.email, "");
  EXPECT_EQ(dialog.cardholderAddress, "2 B St");
}

CWindowDriver WaitForChooser() { return CWindowDriver::WaitFor({"Password", robot::kDialogClass}); }

TEST(BillingDialog, PasswordButtonTakesTheChosenPasswordAndCancelKeepsTheOld) {
  CBillingDialog dialog;
  FillAll(dialog);
  HWND owner = nullptr, billing = nullptr;
  bool billingDisabled = false;
  std::string afterCancel;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    billing = d.Handle();
    // The click is not waited for, because the chooser is modal and this thread has to work it.
    d.ClickAsync(kPassword);
    auto chooser = WaitForChooser();
    owner = GetWindow(chooser.Handle(), GW_OWNER);
    // Owner and enabled state are read while the chooser is open; the billing dialog is only
    // disabled for that time.
    billingDisabled = !IsWindowEnabled(d.Handle());
    chooser.Type(IDC_PASSWORD, "first-choice");
    chooser.Type(IDC_PASSWORD_AGAIN, "first-choice");
    chooser.EndWith(IDCANCEL);
    // The chooser's window goes before the billing dialog has finished handling the button, so the
    // script waits for it here before the next click.
    d.Sync();
    d.ClickAsync(kPassword);
    auto again = WaitForChooser();
    again.Type(IDC_PASSWORD, "new-password");
    again.Type(IDC_PASSWORD_AGAIN, "new-password");
    again.EndWith(IDOK);
    d.Sync();
    if (!d.StillOpen()) throw std::runtime_error("the billing dialog closed");
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(owner, billing);
  EXPECT_TRUE(billingDisabled);
  // The billing dialog itself ended with Cancel, yet the new password stays: it is taken when the
  // chooser is accepted and is not among the things that Cancel discards.
  EXPECT_EQ(dialog.password, "new-password");
}

// ---- Keys, layout, picture.

TEST(BillingDialog, EnterInAnAddressStartsANewLine) {
  CBillingDialog dialog;
  std::string address;
  bool open = false;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kUserAddress, "5 Oak St");
    // In an edit without ES_WANTRETURN this key would go to the dialog as a button press. Here it
    // must add a line break and leave the dialog open.
    d.PressKey(kUserAddress, VK_RETURN);
    // The key is posted: wait for the edit to take it (bounded).
    for (int i = 0; i < 200 && d.ControlText(kUserAddress) == "5 Oak St"; ++i) Sleep(10);
    d.TypeMore(kUserAddress, "Duluth");
    address = d.ControlText(kUserAddress);
    open = d.StillOpen();
    d.EndWith(IDCANCEL);
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(address, "5 Oak St\r\nDuluth");
}

TEST(BillingDialogTemplate, TheComponentDllHoldsIt) {
  // Wine maps drive Z: to the root of the host's file system, so the build's path works once its
  // slashes are turned round.
  std::string path = "Z:" + std::string(CARTWELL_DLL_PATH);
  for (char& c : path)
    if (c == '/') c = '\\';
  // Loaded as data only: the DLL's resources can be searched, but none of its code runs.
  HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(dll) << GetLastError();
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(194), RT_DIALOG)) << "no dialog template 194";
  FreeLibrary(dll);
}

TEST(BillingDialogTemplate, Frame) {
  CBillingDialog dialog;
  std::string caption;
  LONG_PTR style = 0;
  // Starts as a value that is not null, so the expected null at the end can only come from
  // GetWindow.
  HWND owner = reinterpret_cast<HWND>(1);
  RunDialog(dialog, [&](const CWindowDriver& d) {
    caption = d.Caption();
    style = GetWindowLongPtrA(d.Handle(), GWL_STYLE);
    owner = GetWindow(d.Handle(), GW_OWNER);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(caption, "Billing Information");
  const LONG_PTR frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // The mask compares only the listed bits; other style bits, such as the one for a visible
  // window, do not matter.
  EXPECT_EQ(style & frame, frame);
  EXPECT_EQ(owner, nullptr);
}

// The texts and styles of the controls, in template (tab) order.
std::vector<std::string> ChildTexts(HWND dialog) {
  std::vector<std::string> texts;
  // Walks the sibling windows in their stacking order, which for dialog controls is the order in
  // which the template creates them.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char text[256] = {}, cls[32] = {};
    GetClassNameA(c, cls, sizeof cls);
    // Edits and combo boxes are left out because their text is the buyer's entry and not a label
    // of the template.
    if (lstrcmpiA(cls, "Edit") == 0 || lstrcmpiA(cls, "ComboBox") == 0) continue;
    GetWindowTextA(c, text, sizeof text);
    // A label with no id of its own has -1 in the template, which comes back as the 16-bit 0xFFFF.
    // It is printed as -1 again, so the MM/YY label gives "-1:MM/YY".
    texts.push_back(std::to_string(GetDlgCtrlID(c) == 0xFFFF ? -1 : GetDlgCtrlID(c)) + ":" + text);
  }
  return texts;
}

TEST(BillingDialogTemplate, TabOrderTextsAndStyles) {
  CBillingDialog dialog;
  std::vector<int> tabOrder;
  std::vector<std::string> texts;
  LONG_PTR okStyle = 0, numberStyle = 0, addressStyle = 0, cardholderAddressStyle = 0, nameStyle = 0, yearStyle = 0;
  LONG_PTR nameExStyle = 0, yearListStyle = 0;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    HWND first = GetDlgItem(d.Handle(), kUserName);
    HWND c = first;
    // Goes round the tab stops until the first one comes up again. The limit of 40 ends the loop
    // if the chain never returns to its start.
    do {
      tabOrder.push_back(GetDlgCtrlID(c));
      c = GetNextDlgTabItem(d.Handle(), c, FALSE);
    } while (c && c != first && tabOrder.size() < 40);
    texts = ChildTexts(d.Handle());
    okStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), IDOK), GWL_STYLE);
    numberStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kCardNumber), GWL_STYLE);
    addressStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kUserAddress), GWL_STYLE);
    cardholderAddressStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kCardholderAddress), GWL_STYLE);
    nameStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kUserName), GWL_STYLE);
    yearStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kYear), GWL_STYLE);
    nameExStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), kUserName), GWL_EXSTYLE);
    // The list that drops down is a window of its own and not a child of the dialog, so it has to
    // be asked for through the combo box. The call fails unless cbSize is set first.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (GetComboBoxInfo(GetDlgItem(d.Handle(), kYear), &info) && info.hwndList)
      yearListStyle = GetWindowLongPtrA(info.hwndList, GWL_STYLE);
    d.EndWith(IDCANCEL);
  });
  // Tab stops: the radio group is one stop, at its checked button (MasterCard here).
  EXPECT_EQ(tabOrder, (std::vector<int>{kUserName, kUserAddress, kUserPhone, kEmail, kCompany, kCardNumber,
                                        kMasterCard, kCardholderName, kCardholderAddress, kCardholderPhone, IDOK,
                                        kPassword, kErase, IDCANCEL, kMonth, kYear}));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "1112:MasterCard", "1102:VISA", "-1:Complete Mailing Address:", "1:OK", "1014:Password",
                       "1013:Erase Info", "2:Cancel", "-1:/", "-1:Complete Mailing Address:", "-1:Phone",
                       "-1:Credit Card Information", "-1:Number:", "-1:Expiration Date:",
                       "-1:Name (as appears on card):", "-1:Phone", "-1:Company Name:", "-1:Name :",
                       "-1:User Information", "-1:Cardholder Information", "-1:MM/YY",
                       "-1:Your credit card information will be encrypted for your protection.",
                       "-1:E-mail Address:"}));
  // With a default button, Enter in a single-line edit would press OK before the buyer had
  // finished.
  EXPECT_EQ(okStyle & BS_TYPEMASK, BS_PUSHBUTTON);  // not the default button
  EXPECT_TRUE(numberStyle & ES_NUMBER);
  for (LONG_PTR s : {addressStyle, cardholderAddressStyle}) {
    EXPECT_TRUE(s & ES_MULTILINE);
    EXPECT_TRUE(s & ES_WANTRETURN);
  }
  EXPECT_TRUE(nameStyle & ES_AUTOHSCROLL);
  // The dialog manager draws an edit's border as a sunken client edge.
  EXPECT_TRUE((nameStyle & WS_BORDER) || (nameExStyle & WS_EX_CLIENTEDGE));
  // The combo box kind sits in the lowest two bits, and the drop-down list is the value 3, so a
  // plain test for a set bit would also accept the other kinds.
  EXPECT_EQ(yearStyle & 3, CBS_DROPDOWNLIST);
  // The combo box hands its scroll bar to the list it drops down.
  EXPECT_TRUE(yearListStyle & WS_VSCROLL);
  // Sorting would put "00" before "99" once the years pass a century, and positions would no
  // longer match the distance from the current year.
  EXPECT_FALSE(yearStyle & CBS_SORT);
}

// Leaves a picture of the filled-in dialog for a person to look at and checks nothing about its
// appearance. The cardholder name is typed separately so that the picture shows one pair that
// differs beside two that were copied.
TEST(BillingDialog, ScreenshotFilledIn) {
  CBillingDialog dialog;
  RunDialog(dialog, [&](const CWindowDriver& d) {
    d.Type(kUserName, "Ann Lee");
    d.Type(kUserAddress, "5 Oak St\rDuluth, MN 55802");
    d.Type(kUserPhone, "218 555 0100");
    d.Type(kEmail, "ann@example.org");
    d.Type(kCompany, "Lee Tools");
    d.Type(kCardholderName, "Ann B. Lee");
    d.Type(kCardNumber, "4111111111111111");
    d.Click(kVisa);
    d.PickComboEntry(kMonth, "09");
    d.PickComboEntry(kYear, YearsOn(3));
    d.SaveScreenshot(std::string(SCREENSHOT_DIR) + "/billing_dialog.png");
    d.EndWith(IDCANCEL);
  });
}

}  // namespace
