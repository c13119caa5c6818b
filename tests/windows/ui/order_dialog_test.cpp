// The order confirmation dialog, driven by the robot as a buyer would:
// typing one character at a time, clicking, picking list entries and
// answering the message boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "store/buyer_store.h"
#include "store/store_fixture.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "ui/order_dialog.h"
#include "ui/portable/expiry_date.h"
#include "ui/resources/resource_ids.h"

namespace {

using robot::CWindowDriver;
using std::chrono::milliseconds;

// The dialog's caption outside test mode. The robot waits for the dialog by its title, so a test
// must pass RunOrder the one its mode shows.
constexpr char kTitle[] = "Please confirm your order information:";
constexpr char kTestTitle[] = "Please confirm your order information: TEST MODE";
constexpr char kCaption[] = "Cartwell";
// This address makes the dialog tick the tax box on opening, and the Chicago one leaves it
// unticked. Both use "\r\n", the line break of a multi-line edit, so they can be compared directly
// with the control's text.
constexpr char kMinnesotaAddress[] = "12 Grand Ave\r\nSaint Paul, MN 55105";
constexpr char kChicagoAddress[] = "1 Main St\r\nChicago, IL 60601";

// The local date, read afresh at each call. Expiry dates in these tests are computed from it, so
// they stay valid whatever day the tests run.
SYSTEMTIME Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

// Gives the form the month and year lists use: 7 becomes "07", and 2031 becomes "31" because the
// century is cut off. Sums such as the current year plus 15 can therefore be passed in directly.
std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n % 100);
  return text;
}

// An order as the purchase prepares it: price and total equal, tax blank.
void Prepare(COrderDialog& d, const std::string& address = kChicagoAddress, const std::string& price = "19.99") {
  // The expiry set below is December two years ahead, so it passes the expiry check on any day.
  // Card type 0 is VISA and 1 is MasterCard. Tests that need something invalid change single
  // fields after this call.
  d.item = "Zorin 1.2 (single user)";
  d.price = price;
  d.total = price;
  d.cardholderName = "A. A. Lovelace";
  d.cardholderAddress = address;
  d.cardholderPhone = "+1 312 555 0100";
  d.cardNumber = "4111111111111111";
  d.monthText = "12";
  d.yearText = TwoDigits(Today().wYear + 2);
  d.cardType = 0;
}

// Blocks the robot's thread until a window with this title and the dialog class is there, which
// lets the robot start before the dialog has been created.
CWindowDriver WaitForOrder(const char* title = kTitle) { return CWindowDriver::WaitFor({title, robot::kDialogClass}); }

// DoModal holds the calling thread in the dialog's message loop, so the script plays the buyer on
// the robot's thread. Each script has to bring the dialog to an end, or DoModal does not return.
// Scripts store what they see in the test's locals, and the test checks those after this function
// returns.
INT_PTR RunOrder(COrderDialog& dialog, const std::function<void(const CWindowDriver&)>& script,
            const char* title = kTitle) {
  robot::CRobotThread robot([&] { script(WaitForOrder(title)); });
  // Neither IDOK nor IDCANCEL, so a DoModal that throws cannot pass for either answer.
  INT_PTR result = -2;
  EXPECT_NO_THROW(result = dialog.DoModal());
  // An empty text means the script ran without trouble. This comes after DoModal because the
  // robot's work and the dialog's loop depend on each other.
  EXPECT_EQ(robot.Finish(), "");
  return result;
}

// The first window of the dialog class, other than d, that opens within the
// time; null when none does.
HWND OtherDialog(const CWindowDriver& d, milliseconds wait) {
  // The steady clock keeps the wait right when the system time is changed. The loop tests the time
  // at its end, so at least one search is made even with a wait of zero.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    // Windows builds message boxes from the same window class as dialogs, so this one search finds
    // both. The order dialog itself matches too and has to be skipped.
    for (HWND window : robot::FindWindows({"", robot::kDialogClass}))
      if (window != d.Handle()) return window;
    Sleep(20);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// The message box that d opens, which must be owned by d and carry caption
// (empty: any caption, as the framework's box carries the module's name).
CWindowDriver BoxOf(const CWindowDriver& d, const std::string& caption = kCaption) {
  // Failures are thrown here rather than asserted, because this runs inside a script on the
  // robot's thread.
  HWND window = OtherDialog(d, robot::kDefaultWait);
  if (!window) throw robot::CRobotTimeout("no message box opened");
  const CWindowDriver box(window);
  // The owner is what keeps a box in front of the dialog and the dialog disabled while the box is
  // up. A box opened without it would look right but leave the dialog open to clicks.
  if (GetWindow(window, GW_OWNER) != d.Handle()) throw std::runtime_error("the box is not owned by the dialog");
  if (!caption.empty() && box.Caption() != caption) throw std::runtime_error("the box's caption is " + box.Caption());
  return box;
}

// The message box d opens, answered with button; its text.
std::string AnswerBox(const CWindowDriver& d, int button, const std::string& caption = kCaption) {
  // The text has to be read before the button is pressed, since the window is gone afterwards.
  const CWindowDriver box = BoxOf(d, caption);
  const std::string text = box.MessageText();
  // Waiting until the box has gone keeps the next search by OtherDialog from finding the same box
  // while it closes.
  if (!box.PressAndWaitGone(button)) throw std::runtime_error("the message box stayed");
  return text;
}

// The same, with d still open afterwards.
std::string Answer(const CWindowDriver& d, int button, const std::string& caption = kCaption) {
  // For answers that leave d open. Where the answer closes d, as Yes does in test mode, AnswerBox
  // is used instead, because there is then no dialog left to synchronise with.
  const std::string text = AnswerBox(d, button, caption);
  d.Sync();
  return text;
}

// "&Buy", then the message it shows, answered with OK.
std::string BuyMessage(const CWindowDriver& d) {
  // The click must not wait for its handler: the handler stays inside the message box until it is
  // answered, and the answer comes from this same thread on the next line.
  d.ClickAsync(IDOK);
  return Answer(d, IDOK);
}

// True when no other dialog or message box opens beside d within the time.
bool NothingOpens(const CWindowDriver& d, milliseconds wait = milliseconds(700)) { return !OtherDialog(d, wait); }

// What the pricing group shows at one moment, with the amounts as text, so that a blank tax can be
// told from "0.00".
struct Shown {
  bool taxTicked;
  std::string tax, total;
};

Shown Pricing(const CWindowDriver& d) {
  return {d.IsChecked(IDC_ORDER_TAX_CHECK), d.ControlText(IDC_ORDER_TAX), d.ControlText(IDC_ORDER_TOTAL)};
}

// Makes one comparable text, such as "ticked 1.30 / 21.29". A blank tax leaves two spaces in a
// row, as in "unticked  / 1.00".
std::string Describe(const Shown& s) { return (s.taxTicked ? "ticked " : "unticked ") + s.tax + " / " + s.total; }

// Reads the entry by its index in the list. With nothing selected CB_GETCURSEL gives CB_ERR, which
// must not be passed on as an index, so a text that no month or year can equal is returned.
std::string Selected(HWND combo) {
  const LRESULT index = robot::SendBounded(combo, CB_GETCURSEL);
  if (index == CB_ERR) return "(none)";
  // CB_GETLBTEXT is not told the size of the buffer, so entries have to stay below 64 characters.
  // The lists read here hold two digits per entry.
  char text[64] = {};
  robot::SendBounded(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

std::string SelectedEntry(const CWindowDriver& d, int id) { return Selected(GetDlgItem(d.Handle(), id)); }

// ---- The template.

TEST(OrderDialogTemplate, TheComponentDllHoldsIt) {
  // The build supplies the path with forward slashes. LoadLibraryEx wants backslashes, and Wine
  // maps drive Z: to the root of the host's file system, so the prefix turns an absolute host path
  // into a Windows one.
  std::string path = CARTWELL_DLL_PATH;
  for (char& c : path)
    if (c == '/') c = '\\';
  // Loading as a data file maps the module without running its entry point or resolving its
  // imports, which is enough to look up a resource.
  HMODULE dll = LoadLibraryExA(("Z:" + path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(dll) << GetLastError();
  // The number is written out, so a changed constant in the resource header does not carry over to
  // this check.
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(207), RT_DIALOG)) << "no dialog template 207";
  FreeLibrary(dll);
}

// One expected child window of the dialog. Group boxes count as "Button", since that is the window
// class Windows draws them with.
struct ControlLayout {
  int id;  // -1 for the statics without an id
  const char* className;
  const char* text;  // nullptr: not compared (edits, combos, the amounts)
};

// Tab order (the order of the children), classes and texts.
const std::vector<ControlLayout>& Controls() {
  // CheckTemplate walks this list in step with the dialog's children, so the order here matters as
  // much as the entries. Ids 1 and 2 are IDOK and IDCANCEL. The two combo boxes come last, after
  // the statics.
  static const std::vector<ControlLayout> controls = {
      {1125, "Button", "Minnesota Resident? (6.5% Tax)"},
      {1133, "Edit", nullptr},
      {1016, "Edit", nullptr},
      {1109, "Edit", nullptr},
      {1110, "Edit", nullptr},
      {1134, "Button", "VISA"},
      {1103, "Button", "MasterCard"},
      {1012, "Button", "&Edit Permanent Settings"},
      {1, "Button", "&Buy"},
      {2, "Button", "Cancel"},
      {-1, "Static", "/"},
      {-1, "Static", "Price:"},
      {-1, "Static", "Item:"},
      {1121, "Static", nullptr},
      {1122, "Static", nullptr},
      {1123, "Static", nullptr},
      {-1, "Static", "Total"},
      {1124, "Static", nullptr},
      {-1, "Button", "Pricing"},
      {-1, "Button", "Card Holder Information"},
      {-1, "Static", "Name:"},
      {-1, "Static", "Complete Mailing Address"},
      {-1, "Static", "Phone:"},
      {-1, "Button", "Credit Card Information"},
      {-1, "Static", "Number:"},
      {-1, "Static", "Expiration Date:"},
      {-1, "Static", "MM/YY"},
      {-1, "Static", "Your credit card information will be encrypted for your protection. "},
      {1027, "ComboBox", nullptr},
      {1028, "ComboBox", nullptr},
  };
  return controls;
}

// Collects each difference in one text and returns it, empty when all agrees, so the script can
// hand it to the test for checking. As list and children are walked in step, one missing or added
// control also shifts those after it and shows up as a whole row of differences.
std::string CheckTemplate(const CWindowDriver& d) {
  std::string wrong;
  const LONG_PTR style = GetWindowLongPtrA(d.Handle(), GWL_STYLE);
  const LONG_PTR frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Comparing with the full mask matters: WS_CAPTION itself consists of two bits, so a plain
  // non-zero test would accept a window that has just a border.
  if ((style & frame) != frame) wrong += "frame; ";
  // The order dialog is opened as a window of its own, so having an owner counts as a difference.
  if (GetWindow(d.Handle(), GW_OWNER)) wrong += "owner; ";
  HWND child = GetWindow(d.Handle(), GW_CHILD);
  for (const ControlLayout& c : Controls()) {
    // Running out of children ends the walk at once, because nothing remains to compare the other
    // entries with.
    if (!child) return wrong + "too few controls; ";
    const std::string at = "control " + std::to_string(c.id) + " (" + (c.text ? c.text : "") + "): ";
    // The template stores ids in 16 bits, where -1 is 0xFFFF. Going through short brings both
    // 65535 and -1 to the -1 used in the list.
    const int id = static_cast<int>(static_cast<short>(GetDlgCtrlID(child)));
    char className[32] = {};
    GetClassNameA(child, className, sizeof className);
    if (id != c.id) wrong += at + "id " + std::to_string(id) + "; ";
    // Window class names do not depend on case in Windows, so "EDIT" and "Edit" are the same
    // class.
    if (lstrcmpiA(className, c.className) != 0) wrong += at + "class " + className + "; ";
    if (c.text && robot::WindowCaption(child) != c.text) wrong += at + "text \"" + robot::WindowCaption(child) + "\"; ";
    child = GetWindow(child, GW_HWNDNEXT);
  }
  // After the last expected entry the walk should have reached the end, so a child still in hand
  // is one too many.
  if (child) wrong += "more controls than the template has; ";
  return wrong;
}

// The styles the template gives its controls, by id, read from the
// resource this program's dialogs are made from (Wine's combo box moves the
// scroll bar style to the list it drops down, and shows it only as needed).
std::map<int, DWORD> TemplateStyles() {
  // Walks the binary dialog template by hand: the fixed header, three variable fields, the font if
  // there is one, then the items one after another. It reads the plain DLGTEMPLATE form, so the
  // resource has to stay a DIALOG; the extended form lays out its fields differently.
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(IDD_ORDER), RT_DIALOG);
  if (!found) throw std::runtime_error("no template 207 in this program");
  // Resource memory belongs to the module and stays valid as long as the module is loaded, so
  // there is nothing to free.
  const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(self, found)));
  // The variable fields follow directly after the header. They are made of 16-bit words, which is
  // why the walk counts in WORDs from here on.
  const auto* words = reinterpret_cast<const WORD*>(base + sizeof(DLGTEMPLATE));
  // A field that is empty, an ordinal (0xFFFF and one word) or a zero-terminated text.
  auto skip = [](const WORD* w) {
    // An ordinal takes two words. An empty field is a single zero word, so the loop below does not
    // run and one word is skipped; the text "AB" takes three words with its terminator.
    if (*w == 0xFFFF) return w + 2;
    while (*w) ++w;
    return w + 1;
  };
  const auto* header = reinterpret_cast<const DLGTEMPLATE*>(base);
  words = skip(skip(skip(words)));          // menu, class, caption
  // Point size and face name exist only when DS_SETFONT is set. Reading them regardless would take
  // the first item for a font name and put the rest of the walk out of step.
  if (header->style & DS_SETFONT) words = skip(words + 1);  // point size, face
  std::map<int, DWORD> styles;
  for (int i = 0; i < header->cdit; ++i) {
    auto at = reinterpret_cast<uintptr_t>(words);
    // Each item starts on a 4-byte boundary, whatever the length of the texts before it. The sum
    // rounds up: an address ending at 18 moves to 20, and 20 stays at 20.
    at = (at + 3) & ~uintptr_t{3};
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(at);
    // Several statics share the id -1, so their styles run together in one entry. The result is
    // meaningful for ids that occur once, such as those the test below asks for.
    styles[static_cast<short>(item->id)] |= item->style;
    words = skip(skip(reinterpret_cast<const WORD*>(item + 1)));  // class, title
    // The creation data begins with a word holding its length, and the length counts bytes, hence
    // the change of pointer type. A length of 0 moves on by just that one word.
    words = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(words + 1) + *words);  // creation data
  }
  return styles;
}

TEST(OrderDialogTemplate, ListsScrollAndAreUnsorted) {
  // Looking up an id the template lacks gives 0, which fails the WS_VSCROLL check below and so
  // shows the missing control.
  std::map<int, DWORD> styles = TemplateStyles();
  for (int id : {IDC_ORDER_MONTH, IDC_ORDER_YEAR}) {
    EXPECT_TRUE(styles[id] & WS_VSCROLL) << id;
    EXPECT_FALSE(styles[id] & CBS_SORT) << id;
    // The low two bits hold the combo box's kind as a number: 1 simple, 2 drop-down, 3 drop-down
    // list. The value has to be compared, since testing for a set bit would accept all three.
    EXPECT_EQ(styles[id] & 3, static_cast<DWORD>(CBS_DROPDOWNLIST)) << id;
  }
  // The button kind is also a number in the low bits and not a set of flags, so it is cut out with
  // the mask before comparing.
  EXPECT_EQ(styles[IDC_ORDER_TAX_CHECK] & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));
  EXPECT_EQ(styles[IDC_ORDER_VISA] & BS_TYPEMASK, static_cast<DWORD>(BS_AUTORADIOBUTTON));
  // WS_GROUP on the first radio button and not on the second puts both in one group, which is what
  // makes Windows clear one when the other is clicked.
  EXPECT_TRUE(styles[IDC_ORDER_VISA] & WS_GROUP);
  EXPECT_EQ(styles[IDC_ORDER_MASTERCARD] & BS_TYPEMASK, static_cast<DWORD>(BS_AUTORADIOBUTTON));
  EXPECT_FALSE(styles[IDC_ORDER_MASTERCARD] & WS_GROUP);
  EXPECT_EQ(styles[IDOK] & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_TRUE(styles[IDC_ORDER_CARDHOLDER_ADDRESS] & ES_MULTILINE);
  // With this style Enter starts a new line in the address; without it, Enter would press the
  // default button, "&Buy", in the middle of typing.
  EXPECT_TRUE(styles[IDC_ORDER_CARDHOLDER_ADDRESS] & ES_WANTRETURN);
}

TEST(OrderDialogTemplate, ControlsInTabOrderWithTheirTexts) {
  COrderDialog dialog;
  Prepare(dialog);
  // Starts as a failure text, so the test cannot pass if the script ends before CheckTemplate has
  // run.
  std::string wrong = "unchecked";
  LONG_PTR addressStyle = 0, monthStyle = 0, yearStyle = 0;
  LRESULT nameLimit = 0, addressLimit = 0, phoneLimit = 0;
  std::string caption;
  bool buyIsDefault = false;
  RunOrder(dialog, [&](const CWindowDriver& d) {
    caption = d.Caption();
    wrong = CheckTemplate(d);
    addressStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), IDC_ORDER_CARDHOLDER_ADDRESS), GWL_STYLE);
    monthStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), IDC_ORDER_MONTH), GWL_STYLE);
    yearStyle = GetWindowLongPtrA(GetDlgItem(d.Handle(), IDC_ORDER_YEAR), GWL_STYLE);
    // A dialog template has no field for text limits, so they can only be read from the running
    // dialog.
    nameLimit = robot::SendBounded(GetDlgItem(d.Handle(), IDC_ORDER_CARDHOLDER_NAME), EM_GETLIMITTEXT);
    addressLimit = robot::SendBounded(GetDlgItem(d.Handle(), IDC_ORDER_CARDHOLDER_ADDRESS), EM_GETLIMITTEXT);
    phoneLimit = robot::SendBounded(GetDlgItem(d.Handle(), IDC_ORDER_CARDHOLDER_PHONE), EM_GETLIMITTEXT);
    // DM_GETDEFID puts the id in the low word and a marker in the high word, so the whole result
    // would not equal IDOK.
    buyIsDefault = LOWORD(robot::SendBounded(d.Handle(), DM_GETDEFID)) == IDOK;
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(caption, kTitle);
  EXPECT_EQ(wrong, "");
  EXPECT_TRUE(addressStyle & ES_MULTILINE);
  EXPECT_TRUE(addressStyle & ES_WANTRETURN);
  EXPECT_EQ(monthStyle & 3, CBS_DROPDOWNLIST);
  EXPECT_EQ(yearStyle & 3, CBS_DROPDOWNLIST);
  EXPECT_FALSE(monthStyle & CBS_SORT);
  EXPECT_FALSE(yearStyle & CBS_SORT);
  EXPECT_EQ(nameLimit, 50);
  EXPECT_EQ(addressLimit, 200);
  EXPECT_EQ(phoneLimit, 30);
  EXPECT_TRUE(buyIsDefault);
}

// ---- Opening.

// Filling the card number raises a change notice first; the dialog takes it
// for its own echo, so every control shows what the caller set, and OK
// gives it back unchanged.
TEST(OrderDialog, OpensWithTheCallersValuesInEveryControl) {
  COrderDialog dialog;
  Prepare(dialog);
  dialog.cardType = 1;  // MasterCard although the number starts with 4
  std::vector<std::string> texts;
  std::string month, year;
  // Both start as the opposite of what is expected, so a script that fails to read them cannot
  // pass.
  bool visa = true, master = false;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    for (int id : {IDC_ORDER_ITEM, IDC_ORDER_PRICE, IDC_ORDER_TAX, IDC_ORDER_TOTAL, IDC_ORDER_CARDHOLDER_NAME,
                   IDC_ORDER_CARDHOLDER_ADDRESS, IDC_ORDER_CARDHOLDER_PHONE, IDC_ORDER_CARD_NUMBER})
      texts.push_back(d.ControlText(id));
    month = SelectedEntry(d, IDC_ORDER_MONTH);
    year = SelectedEntry(d, IDC_ORDER_YEAR);
    visa = d.IsChecked(IDC_ORDER_VISA);
    master = d.IsChecked(IDC_ORDER_MASTERCARD);
    // Ending with OK sends the values through the dialog and back. Card type 1 has to survive
    // although the number starts with 4, so neither opening nor accepting may derive the type
    // again from the digit.
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(texts, (std::vector<std::string>{"Zorin 1.2 (single user)", "19.99", "", "19.99", "A. A. Lovelace",
                                              kChicagoAddress, "+1 312 555 0100", "4111111111111111"}));
  EXPECT_EQ(month, "12");
  EXPECT_EQ(year, TwoDigits(Today().wYear + 2));
  EXPECT_FALSE(visa);
  EXPECT_TRUE(master);
  EXPECT_EQ(dialog.cardholderName, "A. A. Lovelace");
  EXPECT_EQ(dialog.cardholderAddress, kChicagoAddress);
  EXPECT_EQ(dialog.cardNumber, "4111111111111111");
  EXPECT_EQ(dialog.price, "19.99");
  EXPECT_EQ(dialog.cardType, 1);
  EXPECT_EQ(dialog.taxApplies, 0);
  EXPECT_EQ(dialog.monthText, "12");
  EXPECT_EQ(dialog.yearText, TwoDigits(Today().wYear + 2));
}

// The expiry texts a caller hands in and the entries the two lists should then select. The two
// pairs differ where the input is unpadded, missing, not a number or outside the list.
struct ListCase {
  const char* label;
  std::string month, year;  // the caller's texts
  std::string monthShown, yearShown;
};
// GoogleTest uses this to name the case in a failure message.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.label; }

class OrderDialogLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(OrderDialogLists, OfferTheMonthsAndSixteenYearsAndSelectByNumber) {
  const ListCase& c = GetParam();
  COrderDialog dialog;
  Prepare(dialog);
  dialog.monthText = c.month;
  dialog.yearText = c.year;
  std::vector<std::string> months, years;
  std::string month, year;
  RunOrder(dialog, [&](const CWindowDriver& d) {
    months = d.ComboEntries(IDC_ORDER_MONTH);
    years = d.ComboEntries(IDC_ORDER_YEAR);
    month = SelectedEntry(d, IDC_ORDER_MONTH);
    year = SelectedEntry(d, IDC_ORDER_YEAR);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(months, ExpiryMonthEntries());
  EXPECT_EQ(years, ExpiryYearEntries(Today().wYear));
  // Asserted rather than expected, because front() on an empty list would be undefined. Sixteen
  // entries run from the current year to fifteen years later.
  ASSERT_EQ(years.size(), 16u);
  EXPECT_EQ(years.front(), TwoDigits(Today().wYear));
  EXPECT_EQ(month, c.monthShown);
  EXPECT_EQ(year, c.yearShown);
}

// Read once at program start, so the cases below share one base year. In a year ending in 30 the
// list runs from "30" to "45"; "29" and "46" lie just outside it, and both fall back to "30".
const int kYear = Today().wYear;
// Month and year fall back separately: a year outside the list keeps the stored month "03", and a
// month that is no number becomes "01".
INSTANTIATE_TEST_SUITE_P(
    Selections, OrderDialogLists,
    ::testing::Values(ListCase{"Empty", "", "", "01", TwoDigits(kYear)},
                      ListCase{"Stored", "07", TwoDigits(kYear + 3), "07", TwoDigits(kYear + 3)},
                      ListCase{"OneDigit", "7", std::to_string((kYear + 1) % 100), "07", TwoDigits(kYear + 1)},
                      ListCase{"LastListed", "12", TwoDigits(kYear + 15), "12", TwoDigits(kYear + 15)},
                      // A stored year in the past, or one past the list, shows the current year.
                      ListCase{"PastYear", "03", TwoDigits(kYear - 1), "03", TwoDigits(kYear)},
                      ListCase{"BeyondTheList", "03", TwoDigits(kYear + 16), "03", TwoDigits(kYear)},
                      ListCase{"NotANumber", "xx", "yy", "01", TwoDigits(kYear)}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- Tax.

TEST(OrderDialog, MinnesotaAddressTicksTaxOnOpeningEditingItAwayUnticksIt) {
  COrderDialog dialog;
  Prepare(dialog, kMinnesotaAddress);
  std::vector<std::string> seen;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    seen.push_back(Describe(Pricing(d)));
    // Type replaces the whole text, while TypeMore below adds to it. Each key raises its own
    // change notice, so the tax is decided anew for each partial address on the way.
    d.Type(IDC_ORDER_CARDHOLDER_ADDRESS, "1 Main St");  // key by key: no Minnesota in any prefix
    seen.push_back(Describe(Pricing(d)));
    // The "\r" is the Enter key. The edit stores it as "\r\n", which is how it appears in the
    // address checked at the end.
    d.TypeMore(IDC_ORDER_CARDHOLDER_ADDRESS, "\rSaint Paul, M");
    seen.push_back(Describe(Pricing(d)));
    d.TypeMore(IDC_ORDER_CARDHOLDER_ADDRESS, "N");  // "MN" after a blank: Minnesota again
    seen.push_back(Describe(Pricing(d)));
    // A click on the box overrules the address: it unticks although the text still names
    // Minnesota, and the next click ticks it again.
    d.Click(IDC_ORDER_TAX_CHECK);  // the buyer unticks it
    seen.push_back(Describe(Pricing(d)));
    d.Click(IDC_ORDER_TAX_CHECK);
    seen.push_back(Describe(Pricing(d)));
    // Further typing in an address that still names Minnesota leaves the box ticked.
    d.TypeMore(IDC_ORDER_CARDHOLDER_ADDRESS, " 55105");
    seen.push_back(d.ControlText(IDC_ORDER_CARDHOLDER_ADDRESS));
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  // 6.5% of 19.99 is 1.29935, shown as 1.30, which gives a total of 21.29. Unticking writes "0.00"
  // rather than going back to the blank tax an untaxed order opens with.
  EXPECT_EQ(seen, (std::vector<std::string>{"ticked 1.30 / 21.29", "unticked 0.00 / 19.99", "unticked 0.00 / 19.99",
                                             "ticked 1.30 / 21.29", "unticked 0.00 / 19.99", "ticked 1.30 / 21.29",
                                             "1 Main St\r\nSaint Paul, MN 55105"}));
  EXPECT_EQ(dialog.taxApplies, 1);
  EXPECT_EQ(dialog.tax, "1.30");
  EXPECT_EQ(dialog.total, "21.29");
  EXPECT_EQ(dialog.price, "19.99");
  EXPECT_EQ(dialog.cardholderAddress, "1 Main St\r\nSaint Paul, MN 55105");
}

// The total shown is what the card is charged: 7.00 with tax is 7.46.
TEST(OrderDialog, TotalShownIsTheAmountCharged) {
  COrderDialog dialog;
  // 6.5% of 7.00 is 0.455, exactly half a cent over, so this price shows that tax rounds up to
  // 0.46 and that the total is built from the rounded tax.
  Prepare(dialog, "Duluth, Minnesota 55802", "7.00");
  Shown shown;
  RunOrder(dialog, [&](const CWindowDriver& d) {
    shown = Pricing(d);
    d.EndWith(IDCANCEL);
  });
  EXPECT_EQ(Describe(shown), "ticked 0.46 / 7.46");
}

TEST(OrderDialog, OtherAddressOpensUntickedWithBlankTaxUntilClicked) {
  COrderDialog dialog;
  // The last line alone ticks the box in the test above, yet here the dialog is expected to open
  // unticked. What differs is the line before it, where "Column" holds the letters "mn" inside a
  // word.
  Prepare(dialog, "4 Column Ave\r\nDuluth, Minnesota 55802", "1.00");
  std::vector<std::string> seen;
  RunOrder(dialog, [&](const CWindowDriver& d) {
    seen.push_back(Describe(Pricing(d)));
    d.Click(IDC_ORDER_TAX_CHECK);
    seen.push_back(Describe(Pricing(d)));
    d.Click(IDC_ORDER_TAX_CHECK);
    seen.push_back(Describe(Pricing(d)));
    d.EndWith(IDCANCEL);
  });
  // 6.5% of 1.00 is 0.065, which rounds to 0.07. The first entry has the tax blank as the caller
  // set it; after two clicks the box is unticked again, but the tax now reads "0.00".
  EXPECT_EQ(seen, (std::vector<std::string>{"unticked  / 1.00", "ticked 0.07 / 1.07", "unticked 0.00 / 1.00"}));
}

// ---- Card type.

TEST(OrderDialog, CardTypeFollowsTheFirstDigitWhileTyping) {
  COrderDialog dialog;
  Prepare(dialog);
  // With no number there is no digit to go by, so the type the caller set, VISA, is what shows
  // first.
  dialog.cardNumber.clear();
  std::vector<std::string> seen;
  auto type = [&](const CWindowDriver& d) {
    return std::string(d.IsChecked(IDC_ORDER_VISA) ? "VISA" : "") + (d.IsChecked(IDC_ORDER_MASTERCARD) ? "MC" : "");
  };
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    seen.push_back(type(d));
    d.Type(IDC_ORDER_CARD_NUMBER, "5");
    seen.push_back(type(d));
    d.TypeMore(IDC_ORDER_CARD_NUMBER, "555555555");
    seen.push_back(type(d) + " " + d.ControlText(IDC_ORDER_CARD_NUMBER));
    d.Type(IDC_ORDER_CARD_NUMBER, "4");
    seen.push_back(type(d));
    // Typed first to bring the type to MasterCard. If a leading 6 reset it to the default, VISA
    // would show, and the difference would be visible.
    d.Type(IDC_ORDER_CARD_NUMBER, "5");
    d.Type(IDC_ORDER_CARD_NUMBER, "6111111111");  // neither: the type stays
    seen.push_back(type(d));
    // The number has ten digits, a length accepted in this test and in the one for "&Buy", so it
    // is the leading 6 that gets it refused.
    seen.push_back(BuyMessage(d));
    d.Type(IDC_ORDER_CARD_NUMBER, "5555555555");
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen, (std::vector<std::string>{"VISA", "MC", "MC 5555555555", "VISA", "MC",
                                             "Your credit card number is invalid. Please make sure it is correct."}));
  EXPECT_EQ(dialog.cardNumber, "5555555555");
  EXPECT_EQ(dialog.cardType, 1);
}

// ---- Test mode.

TEST(OrderDialog, TestModeMarksTheCaptionOnceAndAsksAtEveryBuy) {
  COrderDialog dialog;
  Prepare(dialog, kMinnesotaAddress);
  dialog.testMode = true;
  std::string caption, captionAfterReshow, first, second;
  Shown afterReshow;
  bool openAfterNo = false, hasYesNo = false;
  const INT_PTR result = RunOrder(
      dialog,
      [&](const CWindowDriver& d) {
        caption = d.Caption();
        // The Minnesota address ticked the box on opening. Unticking it gives the reshow below
        // something to lose.
        d.Click(IDC_ORDER_TAX_CHECK);  // the buyer unticks the tax
        // Hidden and shown again, as when the host is minimised and restored.
        ShowWindow(d.Handle(), SW_HIDE);
        // Showing the window again must not repeat the work done on opening. If it did, the
        // caption could be marked a second time and the address would tick the tax box again.
        ShowWindow(d.Handle(), SW_SHOW);
        d.Sync();
        captionAfterReshow = d.Caption();
        afterReshow = Pricing(d);
        d.ClickAsync(IDOK);
        {
          // This looks at the box without answering it. The box stays open, and Answer finds the
          // same one again below.
          const CWindowDriver box = BoxOf(d);
          hasYesNo = GetDlgItem(box.Handle(), IDYES) && GetDlgItem(box.Handle(), IDNO);
        }
        first = Answer(d, IDNO);
        openAfterNo = d.StillOpen();
        d.ClickAsync(IDOK);
        // AnswerBox and not Answer, since Yes lets the purchase go ahead and the order dialog
        // closes.
        second = AnswerBox(d, IDYES);
        // Checked here so that a dialog which stays open is reported by name, instead of leaving
        // DoModal waiting without a reason.
        if (!robot::WaitUntilGone(d.Handle())) throw std::runtime_error("the dialog stayed open after Yes");
      },
      kTestTitle);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(caption, kTestTitle);
  EXPECT_EQ(captionAfterReshow, kTestTitle);
  EXPECT_EQ(Describe(afterReshow), "unticked 0.00 / 19.99");
  EXPECT_TRUE(hasYesNo);
  const std::string question =
      "Cartwell is running in test mode: your credit card will not actually be debited.\nDo you want to continue?";
  EXPECT_EQ(first, question);
  EXPECT_EQ(second, question);
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(dialog.taxApplies, 0);
}

TEST(OrderDialog, WithoutTestModeTheCaptionIsPlainAndNothingIsAsked) {
  // Prepare does not touch testMode, so this also holds the dialog to having test mode off by
  // default.
  COrderDialog dialog;
  Prepare(dialog);
  std::string caption;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    caption = d.Caption();
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(caption, kTitle);
}

// ---- "&Buy".

// Every check in its order, each reported alone with the dialog left open
// and the buyer's input in place; then a purchase that passes.
TEST(OrderDialog, BuyChecksExpiryThenNamePhoneAddressAndCardForm) {
  const SYSTEMTIME today = Today();
  COrderDialog dialog;
  Prepare(dialog);
  // All fields are made bad at once and then mended one by one. The order in which the messages
  // come is therefore the order of the checks, and one message per click shows that the first
  // failure ends them.
  dialog.cardholderName.clear();
  dialog.cardholderPhone.clear();
  dialog.cardholderAddress.clear();
  dialog.cardNumber = "6111111111";
  dialog.monthText = "01";
  dialog.yearText = TwoDigits(today.wYear);
  std::vector<std::string> messages;
  std::vector<std::string> kept;
  bool open = true;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    // One press of "&Buy" that has to fail: it keeps the message and notes whether the dialog
    // survived it. A single closed dialog turns open to false for good.
    auto buy = [&] {
      messages.push_back(BuyMessage(d));
      open = open && d.StillOpen();
    };
    if (today.wMonth > 1) buy();  // January has no earlier month in the year
    d.PickComboEntry(IDC_ORDER_MONTH, TwoDigits(today.wMonth));  // the current month is still good
    buy();
    d.Type(IDC_ORDER_CARDHOLDER_NAME, "Grace Hopper");
    buy();
    d.Type(IDC_ORDER_CARDHOLDER_PHONE, "+1 212 555 0199");
    buy();
    // With the address in place, the next message is already about the card, whose number still
    // begins with 6.
    d.Type(IDC_ORDER_CARDHOLDER_ADDRESS, "1 Main St\rChicago, IL 60601");
    buy();
    // An asterisk, blanks, nine digits and seventeen digits. The first two have fourteen
    // characters, so their length would do and the foreign characters are to blame. The last two
    // lie just outside the accepted lengths: ten digits pass below and sixteen pass in the opening
    // test.
    for (const char* number : {"4111*111111111", "4111 1111 1111", "411111111", "41111111111111111"}) {
      d.Type(IDC_ORDER_CARD_NUMBER, number);
      buy();
    }
    kept = {d.ControlText(IDC_ORDER_CARDHOLDER_NAME), d.ControlText(IDC_ORDER_CARDHOLDER_PHONE),
            d.ControlText(IDC_ORDER_CARDHOLDER_ADDRESS), d.ControlText(IDC_ORDER_CARD_NUMBER),
            SelectedEntry(d, IDC_ORDER_MONTH)};
    // Ten digits, the shortest length that passes, so the lower bound is tested from both sides.
    d.Type(IDC_ORDER_CARD_NUMBER, "4111111111");
    d.EndWith(IDOK);
  });
  const std::string invalid = "Your credit card number is invalid. Please make sure it is correct.";
  // The first invalid number is the one with the leading 6, and the other four come from the loop.
  std::vector<std::string> expected = {"Please enter your user name.", "Please enter your phone number.",
                                       "Please enter your address.", invalid, invalid, invalid, invalid, invalid};
  // The expiry check comes before the others, so its message goes to the front. In January month
  // "01" is the current month and still good, and the script skipped that click.
  if (today.wMonth > 1) expected.insert(expected.begin(), "Your credit card has expired. Please make sure it is correct.");
  EXPECT_EQ(messages, expected);
  EXPECT_TRUE(open);
  EXPECT_EQ(kept, (std::vector<std::string>{"Grace Hopper", "+1 212 555 0199", "1 Main St\r\nChicago, IL 60601",
                                             "41111111111111111", TwoDigits(today.wMonth)}));
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.cardNumber, "4111111111");
  EXPECT_EQ(dialog.monthText, TwoDigits(today.wMonth));
  EXPECT_EQ(dialog.yearText, TwoDigits(today.wYear));
  EXPECT_EQ(dialog.cardholderAddress, "1 Main St\r\nChicago, IL 60601");
}

TEST(OrderDialog, TheLastListedYearIsAcceptedAndCancelReturnsCancel) {
  COrderDialog dialog;
  Prepare(dialog);
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    d.PickComboEntry(IDC_ORDER_MONTH, "01");
    // Fifteen years ahead is the last entry of the list, so an expiry check that drew its upper
    // bound too tightly would refuse it here.
    d.PickComboEntry(IDC_ORDER_YEAR, TwoDigits(Today().wYear + 15));
    d.EndWith(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.yearText, TwoDigits(Today().wYear + 15));
  COrderDialog cancelled;
  Prepare(cancelled);
  // A second, untouched dialog, since the first has already ended with OK.
  EXPECT_EQ(RunOrder(cancelled, [&](const CWindowDriver& d) { d.EndWith(IDCANCEL); }), IDCANCEL);
}

TEST(OrderDialog, TypedNameStopsAtFiftyCharacters) {
  COrderDialog dialog;
  Prepare(dialog);
  const std::string sixty(60, 'n');
  std::string shown;
  RunOrder(dialog, [&](const CWindowDriver& d) {
    // The edit drops each key after the fiftieth, so the buyer gets no message and the purchase
    // accepts the fifty characters.
    d.Type(IDC_ORDER_CARDHOLDER_NAME, sixty);
    shown = d.ControlText(IDC_ORDER_CARDHOLDER_NAME);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(shown, std::string(50, 'n'));
  EXPECT_EQ(dialog.cardholderName, std::string(50, 'n'));
}

// A name stored longer than the edit takes: every reading of the controls
// refuses it with the framework's text, and the handler that read them
// stops there instead of filling back the state from before the click.
TEST(OrderDialog, OverlongNameIsRefusedAndTheClickThatFoundItStands) {
  COrderDialog dialog;
  Prepare(dialog);
  // An edit's limit applies to typing and not to text set by the program, so all sixty characters
  // reach the control.
  dialog.cardholderName = std::string(60, 'n');
  std::string clickMessage, buyMessage, fixedName;
  bool tickedAfter = false;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    // Clicked without waiting, because the handler opens a message box and stays in it until this
    // thread answers.
    d.ClickAsync(IDC_ORDER_TAX_CHECK);
    // The empty caption accepts any title, since this box comes from the framework and not from
    // the dialog's own messages.
    clickMessage = Answer(d, IDOK, "");
    tickedAfter = d.IsChecked(IDC_ORDER_TAX_CHECK);
    d.ClickAsync(IDOK);
    buyMessage = Answer(d, IDOK, "");
    // Typing replaces the stored name, so from here on the controls can be read without a refusal.
    d.Type(IDC_ORDER_CARDHOLDER_NAME, "Grace Hopper");
    fixedName = d.ControlText(IDC_ORDER_CARDHOLDER_NAME);
    // The box was left ticked by a click whose handler stopped early. Two clicks lead through
    // unticked back to ticked, this time with the tax worked out, which is why the total ends at
    // 21.29.
    d.Click(IDC_ORDER_TAX_CHECK);
    d.Click(IDC_ORDER_TAX_CHECK);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(clickMessage, "Please enter no more than 50 characters.");
  EXPECT_EQ(buyMessage, "Please enter no more than 50 characters.");
  EXPECT_TRUE(tickedAfter);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.cardholderName, "Grace Hopper");
  EXPECT_EQ(dialog.taxApplies, 1);
  EXPECT_EQ(dialog.total, "21.29");
}

// ---- "&Edit Permanent Settings".

class OrderDialogSettings : public storetest::StoreTest {
 protected:
  // Stores the sample under the password "correct horse", which the tests type later. An ASSERT
  // that fails here ends this helper and not the test calling it; the test then fails as well, but
  // goes on running.
  void SaveSample() {
    ASSERT_TRUE(CheckRecordVersion());
    BuyerRecord record = storetest::SampleRecord();
    ASSERT_EQ(SaveBuyerRecord("correct horse", record), 0);
  }
};

// The order of the entries is fixed: name, address, phone, card number, tax, total, expiry, card
// type. One test compares the list as a whole with written-out values, so a new entry has to be
// added there too.
std::vector<std::string> ShownData(const CWindowDriver& d) {
  std::vector<std::string> data;
  for (int id : {IDC_ORDER_CARDHOLDER_NAME, IDC_ORDER_CARDHOLDER_ADDRESS, IDC_ORDER_CARDHOLDER_PHONE,
                 IDC_ORDER_CARD_NUMBER, IDC_ORDER_TAX, IDC_ORDER_TOTAL})
    data.push_back(d.ControlText(id));
  data.push_back(SelectedEntry(d, IDC_ORDER_MONTH) + "/" + SelectedEntry(d, IDC_ORDER_YEAR));
  data.push_back(d.IsChecked(IDC_ORDER_VISA) ? "VISA" : d.IsChecked(IDC_ORDER_MASTERCARD) ? "MC" : "-");
  return data;
}

// Types the password into the password dialog that d opens, which must be
// owned by d, and presses OK.
void EnterPassword(const CWindowDriver& d, const std::string& password) {
  // The dialog asking for the password and the one choosing a new password share this title, so
  // the caller has to know which of the two is open.
  auto dialog = CWindowDriver::WaitFor({"Password", robot::kDialogClass});
  if (GetWindow(dialog.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the password dialog is not owned");
  dialog.Type(IDC_PASSWORD, password);
  // Waiting for it to go keeps it from being mistaken for the window that follows, as the searches
  // go by title or class.
  if (!dialog.PressAndWaitGone(IDOK)) throw std::runtime_error("the password dialog stayed");
}

// The billing dialog must belong to the order dialog and not to the password dialog, which has
// closed by then.
CWindowDriver WaitForBilling(const CWindowDriver& d) {
  auto billing = CWindowDriver::WaitFor({"Billing Information", robot::kDialogClass});
  if (GetWindow(billing.Handle(), GW_OWNER) != d.Handle()) throw std::runtime_error("the billing dialog is not owned");
  return billing;
}

// What the buyer does after "&Edit Permanent Settings" that must leave both
// the stored record and the order dialog's values as they were, with the
// message it shows ("" for none). Each case first types a phone number the
// settings do not hold, which must survive too.
struct LeftAloneCase {
  const char* name;
  bool withRecord;
  // Runs on the robot's thread after the button was clicked without waiting. It has to close each
  // window it meets, because the test then checks that none is open.
  std::function<std::string(const CWindowDriver&)> afterClick;
  const char* message;
};

void PrintTo(const LeftAloneCase& c, std::ostream* os) { *os << c.name; }

// The four ways out of the button that change nothing: no record, a wrong password, and Cancel in
// each of the two dialogs.
const LeftAloneCase kLeftAloneCases[] = {
    {"WithoutARecordTheButtonDoesNothing", false, [](const CWindowDriver&) { return std::string(); }, ""},
    {"WrongPasswordIsReported", true,
     [](const CWindowDriver& d) {
       auto password = CWindowDriver::WaitFor({"Password", robot::kDialogClass});
       password.Type(IDC_PASSWORD, "wrong horse");
       if (!password.PressAndWaitGone(IDOK)) throw std::runtime_error("the password dialog stayed");
       return Answer(d, IDOK);
     },
     "Your Password is incorrect."},
    {"PasswordDialogCancelled", true,
     [](const CWindowDriver&) {
       auto password = CWindowDriver::WaitFor({"Password", robot::kDialogClass});
       // The right password is typed before Cancel, so it can only be Cancel that keeps the
       // billing dialog from opening.
       password.Type(IDC_PASSWORD, "correct horse");
       if (!password.PressAndWaitGone(IDCANCEL)) throw std::runtime_error("the password dialog stayed");
       return std::string();
     },
     ""},
    {"BillingDialogCancelled", true,
     [](const CWindowDriver& d) {
       EnterPassword(d, "correct horse");
       const CWindowDriver billing = WaitForBilling(d);
       // A change is typed and then dropped with Cancel, so the test would notice it turning up in
       // the record or in the order dialog.
       billing.Type(IDC_BILLING_CARDHOLDER_NAME, "Somebody Else");
       billing.ClickAsync(IDCANCEL);
       if (!robot::WaitUntilGone(billing.Handle())) throw std::runtime_error("the billing dialog stayed");
       return std::string();
     },
     ""},
};

// The settings fixture is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second testing::Test base.
class OrderDialogSettingsLeftAlone : public OrderDialogSettings, public testing::WithParamInterface<LeftAloneCase> {};

TEST_P(OrderDialogSettingsLeftAlone, ChangesNothing) {
  const LeftAloneCase& c = GetParam();
  if (c.withRecord) SaveSample();
  // Taken after the sample is saved, so the comparison at the end covers just what the dialog does
  // to the registry.
  const wintest::TreeSnapshot stored = wintest::Snapshot(wintest::kProductRoot);
  COrderDialog dialog;
  Prepare(dialog);
  std::vector<std::string> before, after;
  std::string message;
  bool quiet = false;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    // This number differs from the one Prepare sets. If the dialog refilled its controls from its
    // old values or from the record, the typed number would be lost.
    d.Type(IDC_ORDER_CARDHOLDER_PHONE, "+1 312 555 0111");
    before = ShownData(d);
    d.ClickAsync(IDC_ORDER_EDIT_SETTINGS);
    message = c.afterClick(d);
    // Makes sure that no further dialog or message follows the one already handled. For the case
    // without a record this is the whole proof that the button did nothing.
    quiet = NothingOpens(d);
    d.Sync();
    after = ShownData(d);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(message, c.message);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(after, before);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.cardholderPhone, "+1 312 555 0111");
  EXPECT_EQ(wintest::Snapshot(wintest::kProductRoot), stored);
  EXPECT_EQ(HasBuyerRecord(), c.withRecord);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderDialogSettingsLeftAlone, testing::ValuesIn(kLeftAloneCases),
                         [](const testing::TestParamInfo<LeftAloneCase>& p) { return std::string(p.param.name); });

// The stored record opens in the billing dialog; what the buyer changes
// there is saved under the new password chosen with its Password button, and
// this purchase goes on with the new card data.
TEST_F(OrderDialogSettings, EditedSettingsAreSavedUnderTheNewPassword) {
  SaveSample();
  // Four years ahead lies inside the sixteen listed years, so the robot can pick it, and differs
  // from the two years ahead that Prepare sets.
  const std::string year = TwoDigits(Today().wYear + 4);
  COrderDialog dialog;
  Prepare(dialog, kMinnesotaAddress);
  std::vector<std::string> billingShows, after;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    d.ClickAsync(IDC_ORDER_EDIT_SETTINGS);
    EnterPassword(d, "correct horse");
    const CWindowDriver billing = WaitForBilling(d);
    for (int id : {IDC_BILLING_USER_NAME, IDC_BILLING_CARDHOLDER_NAME, IDC_BILLING_CARDHOLDER_ADDRESS,
                   IDC_BILLING_CARD_NUMBER, IDC_BILLING_EMAIL})
      billingShows.push_back(billing.ControlText(id));
    billingShows.push_back(SelectedEntry(billing, IDC_BILLING_MONTH) + "/" + SelectedEntry(billing, IDC_BILLING_YEAR));
    billingShows.push_back(billing.IsChecked(IDC_BILLING_VISA) ? "VISA" : "MC");
    // Cardholder name, number, expiry and type are changed, while address and phone are left
    // alone. The order dialog must take over both the changed and the unchanged ones.
    billing.Type(IDC_BILLING_CARDHOLDER_NAME, "Ada King");
    billing.Type(IDC_BILLING_CARD_NUMBER, "5555555555554444");
    billing.PickComboEntry(IDC_BILLING_MONTH, "03");
    billing.PickComboEntry(IDC_BILLING_YEAR, year);
    billing.Click(IDC_BILLING_MASTERCARD);
    // Opens the dialog for choosing a password from within the billing dialog, and so must not
    // wait for the handler.
    billing.ClickAsync(IDC_BILLING_PASSWORD);
    auto chooser = CWindowDriver::WaitFor({"Password", robot::kDialogClass});
    chooser.Type(IDC_PASSWORD, "new secret 7");
    chooser.Type(IDC_PASSWORD_AGAIN, "new secret 7");
    if (!chooser.PressAndWaitGone(IDOK)) throw std::runtime_error("the choose-password dialog stayed");
    // The new password takes effect with this OK, together with the edited data.
    billing.ClickAsync(IDOK);
    if (!robot::WaitUntilGone(billing.Handle())) throw std::runtime_error("the billing dialog stayed");
    d.Sync();
    after = ShownData(d);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(billingShows, (std::vector<std::string>{"Ada Lovelace", "A. A. Lovelace", "1 Ockham Park\r\nSurrey",
                                                     "4111111111111", "ada@example.org", "07/31", "VISA"}));
  // Tax and total stay: the address was not edited in this dialog.
  EXPECT_EQ(after, (std::vector<std::string>{"Ada King", "1 Ockham Park\r\nSurrey", "+44 1483 000000",
                                              "5555555555554444", "1.30", "21.29", "03/" + year, "MC"}));
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.cardNumber, "5555555555554444");
  EXPECT_EQ(dialog.cardholderName, "Ada King");
  EXPECT_EQ(dialog.cardType, 1);
  EXPECT_EQ(dialog.monthText, "03");
  EXPECT_EQ(dialog.yearText, year);
  BuyerRecord stored;
  // The old password has to be refused now. Without this check, a record still stored under it
  // would go unnoticed.
  EXPECT_EQ(LoadBuyerRecord("correct horse", stored), 1);
  ASSERT_EQ(LoadBuyerRecord("new secret 7", stored), 0);
  // Starting from the sample and changing just the edited fields means that anything else lost in
  // saving shows as a difference. The record keeps the card type as text, "MC", where the dialog
  // uses the number 1, and keeps the expiry as one "MM/YY" text.
  BuyerRecord expected = storetest::SampleRecord();
  expected.cname = "Ada King";
  expected.cardnum = "5555555555554444";
  expected.cardtype = "MC";
  expected.carddt = "03/" + year;
  expected.actnum = "0";
  EXPECT_EQ(stored, expected);
}

TEST_F(OrderDialogSettings, WithoutANewPasswordTheTypedOneKeepsTheRecord) {
  SaveSample();
  COrderDialog dialog;
  Prepare(dialog);
  RunOrder(dialog, [&](const CWindowDriver& d) {
    d.ClickAsync(IDC_ORDER_EDIT_SETTINGS);
    EnterPassword(d, "correct horse");
    const CWindowDriver billing = WaitForBilling(d);
    // The phone in the user's own data, which the order dialog does not show, so the change can
    // only be seen in the record.
    billing.Type(IDC_BILLING_USER_PHONE, "+44 20 7946 0999");
    billing.ClickAsync(IDOK);
    if (!robot::WaitUntilGone(billing.Handle())) throw std::runtime_error("the billing dialog stayed");
    // The purchase is cancelled, yet the new phone must be stored: the OK of the billing dialog
    // saves, whatever becomes of the order.
    d.EndWith(IDCANCEL);
  });
  BuyerRecord stored;
  ASSERT_EQ(LoadBuyerRecord("correct horse", stored), 0);
  EXPECT_EQ(stored.tel, "+44 20 7946 0999");
  EXPECT_EQ(stored.cname, "A. A. Lovelace");
}

using OrderDialogSettingsUnwritable = wintest::WithUnreadableRecord<OrderDialogSettings>;

// The registry holds a record that cannot be read: one message that says
// so, and the order dialog goes on as before.
TEST_F(OrderDialogSettingsUnwritable, RegistryFailureIsReportedOnceAndTheDialogStaysUsable) {
  COrderDialog dialog;
  Prepare(dialog);
  std::string message;
  bool quietAfter = false;
  const INT_PTR result = RunOrder(dialog, [&](const CWindowDriver& d) {
    // The message has to come straight after the click, with no password asked for, as Answer
    // expects it to be the next window.
    d.ClickAsync(IDC_ORDER_EDIT_SETTINGS);
    message = Answer(d, IDOK);
    quietAfter = NothingOpens(d);
    // Typed after the failure to show that the controls still work. The second click then has to
    // report the failure again without losing the name.
    d.Type(IDC_ORDER_CARDHOLDER_NAME, "Grace Hopper");
    d.ClickAsync(IDC_ORDER_EDIT_SETTINGS);
    // The text is not compared again; Answer throws if no box with the right owner and caption
    // opens.
    Answer(d, IDOK);
    d.EndWith(IDOK);
  });
  EXPECT_EQ(message, "Your permanent settings could not be read or saved on this computer. Please try again.");
  EXPECT_TRUE(quietAfter);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.cardholderName, "Grace Hopper");
}

// ---- Screenshot.

TEST(OrderDialog, ScreenshotFilledIn) {
  COrderDialog dialog;
  Prepare(dialog, kMinnesotaAddress);
  dialog.testMode = true;
  RunOrder(
      dialog,
      [&](const CWindowDriver& d) {
        // The leading 5 moves the card type to MasterCard, so the picture shows a taxed order in
        // test mode with the second radio button chosen.
        d.Type(IDC_ORDER_CARD_NUMBER, "5555555555554444");
        d.SaveScreenshot(std::string(SCREENSHOT_DIR) + "/order_dialog.png");
        // Cancel ends the dialog without the checks of "&Buy" and without the test mode question.
        d.EndWith(IDCANCEL);
      },
      kTestTitle);
}

}  // namespace
