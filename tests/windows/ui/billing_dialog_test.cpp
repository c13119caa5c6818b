// The billing information dialog, driven by the robot as a buyer would:
// typing one character at a time, clicking, answering the message boxes.
#include "ui/billing_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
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
constexpr char kWrongDigits[] =
    "Your credit card number has the wrong number of digits. Please make sure it is correct.";
constexpr char kEraseQuestion[] = "Are you sure you want to erase all of your user information?";

CWindowDriver WaitForBillingDialog() { return CWindowDriver::WaitFor({"Billing Information", robot::kDialogClass}); }

INT_PTR RunDialog(CBillingDialog& dialog, const std::function<void(const CWindowDriver&)>& script) {
  robot::CRobotThread robot([&] { script(WaitForBillingDialog()); });
  const INT_PTR result = dialog.DoModal();
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

bool StillOpen(const CWindowDriver& d) { return IsWindow(d.Handle()) && IsWindowVisible(d.Handle()); }

void EndWith(const CWindowDriver& d, int button) {
  d.ClickAsync(button);
  if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open");
}

// The framework message box over the dialog: checks that the dialog owns it
// and that it has the buttons the style asks for, answers it with button
// and returns its text once the dialog has its turn again.
std::string Answer(const CWindowDriver& d, int button, std::vector<int> buttons = {IDOK}) {
  auto box = CWindowDriver::WaitFor(robot::MessageBoxWindow(framework::FrameworkCaption()));
  if (GetWindow(box.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the message box is not the dialog's");
  for (int id : buttons)
    if (!GetDlgItem(box.Handle(), id)) throw std::runtime_error("the message box lacks button " + std::to_string(id));
  const std::string text = box.MessageText();
  if (!box.PressAndWaitGone(button)) throw std::runtime_error("the message box stayed");
  d.Sync();
  return text;
}

// Presses OK and returns the message it gives, answered; "" when the dialog
// closed instead.
std::string PressOk(const CWindowDriver& d) {
  d.ClickAsync(IDOK);
  for (int i = 0; i < 500; ++i) {
    if (!IsWindow(d.Handle())) return "";
    if (!robot::FindWindows(robot::MessageBoxWindow(framework::FrameworkCaption())).empty()) {
      const std::string text = Answer(d, IDOK);
      if (!StillOpen(d)) throw std::runtime_error("the dialog closed after \"" + text + "\"");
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

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

int SelectedIndex(const CWindowDriver& d, int combo) {
  return static_cast<int>(robot::SendBounded(GetDlgItem(d.Handle(), combo), CB_GETCURSEL));
}

std::string SelectedText(const CWindowDriver& d, int combo) { return d.ControlText(combo); }

// Types a complete, valid set of billing information, the user's fields
// first so the cardholder's follow them.
void TypeValidEntries(const CWindowDriver& d) {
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
  for (const std::string* text : {&dialog.password, &dialog.userName, &dialog.userAddress, &dialog.userPhone,
                                  &dialog.email, &dialog.companyName, &dialog.cardholderName,
                                  &dialog.cardholderAddress, &dialog.cardholderPhone, &dialog.cardNumber,
                                  &dialog.monthText, &dialog.yearText})
    EXPECT_EQ(*text, "");
}

TEST(BillingDialogMembers, ShowRecordAndStoreIntoMapTheFields) {
  BuyerRecord record{"Ann", "1 A St", "555", "a@b.c", "Co", "Bo", "2 B St", "666",
                     "5111111111", "MC", "07/31", "0"};
  CBillingDialog dialog;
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
  back.actnum = "untouched";
  dialog.StoreInto(back);
  record.actnum = "untouched";
  EXPECT_EQ(back, record);

  for (const char* type : {"VISA", "mc", "", "MC "}) {
    record.cardtype = type;
    dialog.ShowRecord(record);
    EXPECT_EQ(dialog.cardChoice, kBillingVisa) << type;
    dialog.StoreInto(back);
    EXPECT_EQ(back.cardtype, "VISA");
  }
  record.carddt = "1231";
  dialog.ShowRecord(record);
  EXPECT_EQ(dialog.monthText, "");
  EXPECT_EQ(dialog.yearText, "1231");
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
      d.TypeMore(kUserName, name.substr(i - 1, 1));
      names.push_back(d.ControlText(kCardholderName));
    }
    for (char c : std::string("555 01")) {
      d.TypeMore(kUserPhone, std::string(1, c));
      phones.push_back(d.ControlText(kCardholderPhone));
    }
    d.Type(kCardholderName, "A. Lee");
    d.TypeMore(kUserName, "-Smith");
    nameAfterOwnTyping = d.ControlText(kCardholderName);
    d.Type(kUserAddress, "5 Oak St\rDuluth");
    addressAfterTyping = d.ControlText(kCardholderAddress);
    d.TypeMore(kUserPhone, "00");
    phoneAfterTyping = d.ControlText(kCardholderPhone);
    EndWith(d, IDCANCEL);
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
    EndWith(d, IDCANCEL);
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
  dialog.userAddress = "5 Oak St";
  dialog.userPhone = "555";
  dialog.cardNumber = "4111111111";
  std::string openedName, openedPhone, openedAddress, name, phone, address;
  const INT_PTR result = RunDialog(dialog, [&](const CWindowDriver& d) {
    openedName = d.ControlText(kCardholderName);
    openedPhone = d.ControlText(kCardholderPhone);
    openedAddress = d.ControlText(kCardholderAddress);
    d.TypeMore(kUserName, "e");
    d.TypeMore(kUserPhone, "1");
    d.TypeMore(kUserAddress, "X");
    name = d.ControlText(kCardholderName);
    phone = d.ControlText(kCardholderPhone);
    address = d.ControlText(kCardholderAddress);
    EndWith(d, IDOK);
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

}  // namespace
