// Buy through cartwell.dll, loaded as a host loads it, against the real
// cartwell-authd (127.0.0.61, ACME Zorin at 19.99) and the real danted
// (127.0.0.1:10801) that with-servers runs beside each case. The robot plays
// the buyer; the ledger is read back with the server's own command.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "buyer/scripted_buyer.h"
#include "net_support.h"
#include "purchase/root_settings_step.h"
#include "robot/robot_thread.h"
#include "store/buyer_store.h"
#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "support/unix_command.h"

namespace {

using buyer::CPictures;
using robot::CWindowDriver;
using wintest::kProductRoot;
using wintest::ReadValue;

constexpr char kAuthd[] = "127.0.0.61";
constexpr char kProxy[] = "127.0.0.1";
// The SOCKS proxy's port. The server's own port, 8921, is fixed in the component and is not set
// here.
constexpr uint32_t kProxyPort = 10801;
constexpr char kPassword[] = "correct horse";

constexpr char kDeclinedText[] =
    "I'm sorry but your credit card was denied, please make sure your number and expiration date are correct.\n"
    "50005";
constexpr char kPriceDiffersText[] =
    "The price in our central database differs from the price stored in this application. Please call your "
    "vendor for assistance.\nError: 20005";
constexpr char kCancelledText[] = "Transaction Cancelled.\n10011";

// An unset variable gives empty text, since a std::string must not be built from a null pointer.
std::string E2eDir() {
  const char* dir = std::getenv("CARTWELL_E2E_DIR");
  return dir ? dir : "";
}

// The Z: drive is Wine's view of the Unix root, so an absolute Unix path can simply follow it. A
// file that can't be opened reads as empty text.
std::string ReadUnixFile(const std::string& path) {
  std::ifstream in("Z:" + path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// One row of `cartwell-authd transactions list`, by column name.
struct LedgerRow {
  std::string vendor, product, amount, brand, last4, mode, result;
};

// Runs the server's list command and splits its tab-separated output. The cases expect exact row
// counts, which depends on the ledger starting empty for each of them.
std::vector<LedgerRow> Ledger() {
  const wintest::UnixResult run = wintest::RunUnixCommand(
      std::string("'") + AUTHD_PATH + "' transactions list --db '" + E2eDir() + "/ledger.db'", E2eDir());
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failed command the rows are whatever its output still yields.
  EXPECT_TRUE(run.finished && run.status == 0) << run.output;
  std::vector<LedgerRow> rows;
  std::istringstream lines(run.output);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    // The highest column used is index 10, so a row needs 11 cells. An empty cell in the middle
    // still counts as a cell, so a refusal without last4 keeps its columns in place.
    if (f.size() < 11) continue;
    rows.push_back({f[3], f[4], f[5], f[6], f[7], f[9], f[10]});
  }
  return rows;
}

// A complete saved buyer whose order comes up without tax: the total stays at 19.99, unlike the
// default billing input, whose order has the tax box ticked.
BuyerRecord StoredSample() {
  BuyerRecord r;
  r.name = "Ann Buyer";
  r.addr = "1 Main St\r\nDuluth";
  r.tel = "218 555 0100";
  r.email = "ann@example.com";
  r.compname = "Buyer Inc";
  r.cname = "Ann Buyer";
  r.caddr = "1 Main St\r\nDuluth";
  r.ctel = "218 555 0100";
  r.cardnum = "4111111111111111";
  r.cardtype = "VISA";
  r.carddt = "12/39";
  return r;
}

// A window of the host on the test's thread: the robot sends it a message
// while Buy's dialogs are open, and its handler calls the exports again,
// as a host's Buy button would.
class CHostWindow {
 public:
  static constexpr UINT kBuyAgain = WM_APP + 1;
  static constexpr UINT kSetProxy = WM_APP + 2;
  static constexpr UINT kUserInfo = WM_APP + 3;

  std::string name;  // what GetUserInfo gave

  // Makes a message-only window, which is never shown. It belongs to the thread that creates it,
  // so Proc runs there, and during a purchase that happens when Buy's dialogs pump messages.
  explicit CHostWindow(const wintest::CLoadedComponent& component) : component_(component) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "CartwellTestHost";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // The pointer is set after creation, so the messages sent while the window is being made find
    // none and go to DefWindowProcA. That is why Proc tests self first.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~CHostWindow() { DestroyWindow(window_); }
  HWND Handle() const { return window_; }

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<CHostWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    // What the nested Buy returns becomes the message's result, and so reaches the robot thread
    // that sent it.
    if (self && m == kBuyAgain) return self->component_.Buy()("ACME", "Zorin", "Zorin Pro", 1999, "again");
    if (self && m == kSetProxy) {
      self->component_.BBSetProxy()("proxy.example", 1080, 0);
      return 1;
    }
    if (self && m == kUserInfo) {
      char n[256] = {}, c[256] = {};
      const int32_t result = self->component_.GetUserInfo()(n, 255, c, 255);
      self->name = n;
      return result;
    }
    return DefWindowProcA(w, m, wp, lp);
  }

  // Held by reference, so the loaded component must outlive this window.
  const wintest::CLoadedComponent& component_;
  HWND window_ = nullptr;
};

class BuyE2e : public wintest::ProductRootTest {
 protected:
  // The base class prepares the registry root first. Then leftover proxy settings are cleared and
  // direct connections chosen, so that a case uses a proxy only if it sets one, and the server's
  // host is written before the DLL is loaded.
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    nettest::DeleteSystemProxyValues();
    nettest::UseDirectConnections();
    wintest::WriteValue(kProductRoot, "AuthServerHost", wintest::TextWithZero(kAuthd));
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
  }
  void TearDown() override {
    // The DLL is released before the registry it works with is cleaned up.
    component_.reset();
    nettest::DeleteSystemProxyValues();
    wintest::ProductRootTest::TearDown();
  }

  // Buy on this thread while the robot plays the buyer.
  int32_t BuyWith(const std::function<void()>& script, const char* vendor = "ACME", const char* product = "Zorin",
                  int32_t price = 1999) {
    // The robot must be running before Buy is called, because Buy does not return until its
    // dialogs are answered. Finish then ends the script, so variables the script filled in can be
    // read once BuyWith has returned.
    robot::CRobotThread robot(script);
    const int32_t result = component_->Buy()(vendor, product, "Zorin Pro", price, "e2e");
    EXPECT_EQ(robot.Finish(), "");
    return result;
  }

  // Saves through the store code linked into the test, under kPassword, which the scripts type
  // later. Call it before BuyWith so that Buy finds a returning buyer.
  void StoreRecord(const BuyerRecord& record) {
    SetRegistryRoot();
    CheckRecordVersion();
    BuyerRecord copy = record;
    ASSERT_EQ(SaveBuyerRecord(kPassword, copy), 0);
  }

  // Gives no value when the name is missing from the registry, which is how the cases tell a
  // deleted or never written field from an empty one.
  std::optional<wintest::RawValue> Stored(const char* name) { return ReadValue(kProductRoot, name); }

  struct Last {
    int32_t ran, error;
    uint32_t transaction;
    int32_t amount, receipt;
  };
  Last LastPurchase() const {
    Last l{-1, -1, 0xdeadbeef, -1, -1};
    l.ran = component_->GetLastPurchase()(&l.error, &l.transaction, &l.amount, &l.receipt);
    return l;
  }

  // The stored receipt through GetReceipt, asked first for its size.
  std::string Receipt(const char* vendor = "ACME", const char* product = "Zorin") const {
    const int32_t needed = component_->GetReceipt()(vendor, product, nullptr, 0);
    if (needed <= 0) return "";
    std::vector<char> buffer(static_cast<size_t>(needed));
    EXPECT_EQ(component_->GetReceipt()(vendor, product, buffer.data(), needed), needed);
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data(), buffer.size() - 1);
  }

  // openssl's answer on the receipt, split at its signature line as the
  // kit's README does it, against the development receipt.pub.
  bool OpensslAccepts(const std::string& receipt) const {
    std::ofstream("Z:" + E2eDir() + "/receipt.txt", std::ios::binary) << receipt;
    const std::string d = "'" + E2eDir() + "'";
    const wintest::UnixResult run =
        wintest::RunUnixCommand("cd " + d +
                                    " && grep -v '^signature ' receipt.txt > receipt.body && "
                                    "sed -n 's/^signature //p' receipt.txt | base64 -d > receipt.sig && "
                                    "openssl dgst -sha256 -verify '" +
                                    std::string(RECEIPT_PUB_PATH) + "' -signature receipt.sig receipt.body",
                                E2eDir());
    EXPECT_TRUE(run.finished);
    return run.status == 0 && run.output.find("Verified OK") != std::string::npos;
  }

  std::unique_ptr<wintest::CLoadedComponent> component_;
  CPictures noPictures_;
};

TEST_F(BuyE2e, FirstPurchaseIsAuthorizedAndTheRecordStored) {
  buyer::OrderView order;
  std::string progressStatus;
  const int32_t result = BuyWith([&] {
    buyer::FillBilling(buyer::WaitForBilling(), buyer::BillingInput{}, noPictures_);
    buyer::ChoosePassword(kPassword, noPictures_);
    const CWindowDriver dialog = buyer::WaitForOrder();
    order = buyer::ReadOrder(dialog);
    buyer::ConfirmOrder(dialog, false, noPictures_);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(order.item, "Zorin Pro");
  EXPECT_EQ(order.price, "19.99");
  EXPECT_TRUE(order.taxTicked);  // Duluth, MN 55802
  // 19.99 plus 1.30 tax. The server must record the same sum, as 2129 cents.
  EXPECT_EQ(order.total, "21.29");
  EXPECT_EQ(order.cardholderName, "Ann Example");  // followed the user's name
  EXPECT_EQ(order.cardNumber, "4111111111111111");
  // The record, with the card number only encrypted.
  EXPECT_EQ(Stored("name"), wintest::StoredText("Ann Example"));
  EXPECT_EQ(Stored("v"), wintest::StoredText("2.0"));
  EXPECT_EQ(Stored("actnum"), wintest::StoredText("0"));
  const auto card = Stored("cardnum");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->type, static_cast<DWORD>(REG_BINARY));
  // The number has 16 digits and its encrypted form 16 bytes. The next check makes sure that not
  // even its first four digits can be read there.
  EXPECT_EQ(card->data.size(), 16u);
  EXPECT_EQ(std::string(card->data.begin(), card->data.end()).find("4111"), std::string::npos);
  // The server's ledger: one live charge of price plus tax, the last four digits only.
  const auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].vendor, "ACME");
  EXPECT_EQ(ledger[0].amount, "2129");
  EXPECT_EQ(ledger[0].last4, "1111");
  EXPECT_EQ(ledger[0].mode, "simulated");
  EXPECT_EQ(ledger[0].result, "1");
}

TEST_F(BuyE2e, ReturningBuyerTypesThePasswordAndBuys) {
  StoreRecord(StoredSample());
  buyer::OrderView order;
  // The password dialog is followed directly by the order, with no billing dialog, so the name and
  // card number seen there must come from the stored record.
  const int32_t result = BuyWith([&] { order = buyer::ReturningPurchase(kPassword, false, noPictures_); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(order.cardholderName, "Ann Buyer");
  EXPECT_EQ(order.cardNumber, "4111111111111111");
  EXPECT_FALSE(order.taxTicked);
  EXPECT_EQ(order.total, "19.99");
  const auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].amount, "1999");
  EXPECT_EQ(ledger[0].result, "1");
}

// The signed receipt of a real purchase: kept under the product root,
// handed out by GetReceipt with the size it needs and never past the
// buffer, accepted by VerifyReceipt (CNG) and by openssl, refused by both
// once a byte is changed; GetLastPurchase names the transaction.
TEST_F(BuyE2e, APurchaseStoresASignedReceiptThatCngAndOpensslAccept) {
  const Last none = LastPurchase();
  EXPECT_EQ(none.ran, 0);
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.transaction, 0u);
  EXPECT_EQ(Receipt(), "") << "no receipt before a purchase";
  StoreRecord(StoredSample());
  ASSERT_EQ(BuyWith([&] { buyer::ReturningPurchase(kPassword, false, noPictures_); }), 1);
  const Last last = LastPurchase();
  EXPECT_EQ(last.ran, 1);
  EXPECT_EQ(last.error, 0);
  EXPECT_NE(last.transaction, 0u);
  EXPECT_EQ(last.amount, 1999);
  EXPECT_EQ(last.receipt, CARTWELL_RECEIPT_STORED);
  const std::string receipt = Receipt();
  ASSERT_FALSE(receipt.empty());
  EXPECT_NE(receipt.find("\ntransaction " + std::to_string(last.transaction) + "\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\nextra e2e\n"), std::string::npos) << receipt;
  const auto raw = ReadValue(kProductRoot + std::string("\\Receipts"), "ACME Zorin");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(std::string(raw->data.begin(), raw->data.end()), receipt);
  // A buffer one byte short: the size it needs, and not a byte written.
  const int32_t needed = static_cast<int32_t>(receipt.size()) + 1;
  std::vector<char> small(receipt.size() + 16, '#');
  EXPECT_EQ(component_->GetReceipt()("ACME", "Zorin", small.data(), needed - 1), needed);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), '#'));
  // Exactly its size: the text and its zero, the guard bytes after it untouched.
  EXPECT_EQ(component_->GetReceipt()("ACME", "Zorin", small.data(), needed), needed);
  EXPECT_EQ(std::string(small.data()), receipt);
  EXPECT_EQ(std::string(small.begin() + needed, small.end()), std::string(15, '#'));
  EXPECT_EQ(component_->GetReceipt()("ACME", "Other", small.data(), needed), 0) << "another product has none";
  EXPECT_EQ(component_->GetReceipt()(nullptr, "Zorin", small.data(), needed), 0);
  // Checked by the component (CNG) and by openssl; a changed byte by neither.
  EXPECT_EQ(component_->VerifyReceipt()(receipt.data(), static_cast<int32_t>(receipt.size())), 1);
  EXPECT_EQ(component_->VerifyReceipt()(small.data(), needed), 1) << "GetReceipt's buffer and size as they are";
  EXPECT_TRUE(OpensslAccepts(receipt));
  std::string changed = receipt;
  changed[changed.find("amount_cents ") + 13] = '9';
  EXPECT_EQ(component_->VerifyReceipt()(changed.data(), static_cast<int32_t>(changed.size())), 0);
  EXPECT_FALSE(OpensslAccepts(changed));
  EXPECT_EQ(component_->VerifyReceipt()(nullptr, 10), 0);
  EXPECT_EQ(component_->VerifyReceipt()(receipt.data(), 0), 0);
  EXPECT_EQ(component_->VerifyReceipt()(receipt.data(), -5), 0);
}

TEST_F(BuyE2e, GetLastPurchaseTellsADeclineAndACancelApart) {
  BuyerRecord record = StoredSample();
  record.cardnum = "4000000000000002";
  StoreRecord(record);
  ASSERT_EQ(BuyWith([&] {
              buyer::ReturningPurchase(kPassword, false, noPictures_);
              buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "declined");
            }),
            0);
  const Last declined = LastPurchase();
  EXPECT_EQ(declined.ran, 1);
  EXPECT_EQ(declined.error, 50005);
  EXPECT_NE(declined.transaction, 0u) << "the server gave it a number";
  EXPECT_EQ(declined.amount, 0);
  EXPECT_EQ(declined.receipt, CARTWELL_RECEIPT_NONE);
  EXPECT_EQ(Receipt(), "");
  ASSERT_EQ(BuyWith([&] { buyer::CancelWindow(buyer::WaitForPasswordEntry()); }), 0);
  const Last cancelled = LastPurchase();
  EXPECT_EQ(cancelled.ran, 1);
  EXPECT_EQ(cancelled.error, 10011);
  EXPECT_EQ(cancelled.transaction, 0u);
  EXPECT_EQ(cancelled.amount, 0);
  // Only null pointers: nothing written, still the answer.
  EXPECT_EQ(component_->GetLastPurchase()(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(BuyE2e, WrongPasswordShowsItsMessageAndGivesZero) {
  StoreRecord(StoredSample());
  // Taken after the record is saved, so the comparison covers every value under the root and not
  // just the ones named in a check.
  const auto before = wintest::Snapshot(kProductRoot);
  std::string message;
  const int32_t result = BuyWith([&] {
    buyer::EnterPassword("wrong password", noPictures_);
    message = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "wrong-password");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "Your password is incorrect. Please Try again.");
  EXPECT_EQ(wintest::Snapshot(kProductRoot), before);
  EXPECT_TRUE(Ledger().empty());
}

// ---- Cancel at each dialog: 0, and what was saved stays saved.

TEST_F(BuyE2e, CancelInTheBillingDialogStoresNothing) {
  const int32_t result = BuyWith([&] { buyer::CancelWindow(buyer::WaitForBilling()); });
  EXPECT_EQ(result, 0);
  // Buy writes the store's version before the billing dialog is answered, so v is there even
  // though no buyer data was saved.
  EXPECT_EQ(Stored("v"), wintest::StoredText("2.0"));
  EXPECT_FALSE(Stored("cardnum"));
}

// The buyer who will not choose a password buys with what was typed, and
// nothing is stored.
TEST_F(BuyE2e, CancelInTheChoosePasswordDialogBuysWithTheTypedDataUnsaved) {
  buyer::OrderView order;
  const int32_t result = BuyWith([&] {
    buyer::FillBilling(buyer::WaitForBilling(), buyer::BillingInput{}, noPictures_);
    buyer::CancelWindow(buyer::WaitForPasswordChoice());
    const CWindowDriver dialog = buyer::WaitForOrder();
    order = buyer::ReadOrder(dialog);
    buyer::ConfirmOrder(dialog, false, noPictures_);
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(order.cardholderName, "Ann Example");
  EXPECT_EQ(order.cardNumber, "4111111111111111");
  EXPECT_FALSE(Stored("cardnum"));
  const auto name = Stored("name");
  // No stored name may show up in three ways: the value is missing, it has no data, or it holds
  // just a closing zero.
  EXPECT_TRUE(!name || name->data.empty() || name->data == std::vector<uint8_t>{0});
  ASSERT_EQ(Ledger().size(), 1u);
}

TEST_F(BuyE2e, CancelInThePasswordDialogKeepsTheRecord) {
  StoreRecord(StoredSample());
  const auto before = wintest::Snapshot(kProductRoot);
  const int32_t result = BuyWith([&] { buyer::CancelWindow(buyer::WaitForPasswordEntry()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(wintest::Snapshot(kProductRoot), before);
}

// The record is saved once the password is chosen, before the order is confirmed. Cancelling the
// order therefore stops the charge but not the save.
TEST_F(BuyE2e, CancelInTheOrderDialogKeepsTheNewRecord) {
  const int32_t result = BuyWith([&] {
    buyer::FillBilling(buyer::WaitForBilling(), buyer::BillingInput{}, noPictures_);
    buyer::ChoosePassword(kPassword, noPictures_);
    buyer::CancelWindow(buyer::WaitForOrder());
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Stored("name"), wintest::StoredText("Ann Example"));
  EXPECT_TRUE(Ledger().empty());
}

// A server that accepts the connection and never answers: the buyer
// cancels in the progress dialog.
TEST_F(BuyE2e, CancelInTheProgressDialogEndsTheTransaction) {
  // Winsock must be started before the socket calls below, and this object outlives the
  // closesocket further down.
  nettest::WinsockForTest winsock;
  // The component always connects to 8921: a listener of our own there.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8921);
  a.sin_addr.s_addr = inet_addr("127.0.0.62");
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Nothing ever calls accept. The system completes the connection from the listen queue, so the
  // component connects and then waits for an answer that does not come.
  ASSERT_EQ(listen(s, 4), 0);
  // Replaces the host written in SetUp. The DLL is already loaded by now, so the case relies on
  // Buy reading the value when it runs.
  wintest::WriteValue(kProductRoot, "AuthServerHost", wintest::TextWithZero("127.0.0.62"));
  StoreRecord(StoredSample());
  std::string message;
  const int32_t result = BuyWith([&] {
    buyer::EnterPassword(kPassword, noPictures_);
    buyer::ConfirmOrder(buyer::WaitForOrder(), false, noPictures_);
    // Ended, the progress dialog hides; the driver destroys it later.
    buyer::WaitForProgress().ClickAsync(IDCANCEL);
    // Cancelling brings up one more message, and Buy returns after it is answered.
    message = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "cancelled");
  });
  closesocket(s);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, kCancelledText);
  EXPECT_EQ(Stored("name"), wintest::StoredText("Ann Buyer"));
}

// ---- The store of the older encryption, test mode, Erase Info.

TEST_F(BuyE2e, AStoreOfTheOlderEncryptionShowsTheNewVersionMessage) {
  wintest::WriteValue(kProductRoot, "name", wintest::TextWithZero("Old Buyer"));
  // Sixteen filler bytes stand in for a card number. No v value is written, which sets this store
  // apart from one that StoreRecord makes.
  wintest::WriteValue(kProductRoot, "cardnum", wintest::Binary(std::vector<uint8_t>(16, 0x41)));
  std::string message;
  const int32_t result = BuyWith([&] {
    message = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "new-version");
    buyer::CancelWindow(buyer::WaitForBilling());
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message,
            "This is a new version of Cartwell, it contains new\nencryption technology. Please re-enter your user "
            "information.\nYou will only need to do this once.");
  // The old record is still there, and still asks to be re-entered.
  EXPECT_EQ(Stored("name"), wintest::TextWithZero("Old Buyer"));
  std::string again;
  // Cancelling the billing dialog leaves the old store as it was, so a second Buy must show the
  // same message again.
  EXPECT_EQ(BuyWith([&] {
              again = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "new-version");
              buyer::CancelWindow(buyer::WaitForBilling());
            }),
            0);
  EXPECT_EQ(again, message);
}

TEST_F(BuyE2e, TestModeAsksAndRecordsATestThatChargesNothing) {
  StoreRecord(StoredSample());
  std::string caption, question;
  const int32_t result = BuyWith(
      [&] {
        buyer::EnterPassword(kPassword, noPictures_);
        const CWindowDriver dialog = buyer::WaitForOrder(true);
        // The caption is read before confirming, because the dialog goes away afterwards. In test
        // mode ConfirmOrder also answers an extra question and returns its text.
        caption = dialog.Caption();
        question = buyer::ConfirmOrder(dialog, true, noPictures_);
      },
      "TEST", "Zorin");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(caption, "Please confirm your order information: TEST MODE");
  EXPECT_NE(question.find("test mode"), std::string::npos) << question;
  const auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].vendor, "TEST");
  EXPECT_EQ(ledger[0].mode, "test");
  EXPECT_EQ(ledger[0].result, "1");
}

TEST_F(BuyE2e, EraseInfoDeletesTheRecordAndTheNextBuyAsksForBilling) {
  StoreRecord(StoredSample());
  const int32_t result = BuyWith([&] {
    const CWindowDriver entry = buyer::WaitForPasswordEntry();
    // The click is asynchronous because its handler opens a question box and would not return
    // until that is answered.
    entry.ClickAsync(1013);  // Erase Info
    const CWindowDriver box = buyer::WaitForMessage();
    // Failures in a script are thrown, not asserted: the robot thread catches them, and Finish
    // hands their text to the check in BuyWith.
    if (!box.PressAndWaitGone(IDYES)) throw std::runtime_error("the erase question stayed");
    if (!robot::WaitUntilGone(entry.Handle())) throw std::runtime_error("the password dialog stayed");
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Stored("name"));
  EXPECT_FALSE(Stored("cardnum"));
  // The version value survives the erasing, so the next Buy takes the store for an empty current
  // one and not for an old one.
  EXPECT_EQ(Stored("v"), wintest::StoredText("2.0"));
  // The billing dialog comes straight away: no new-version message.
  EXPECT_EQ(BuyWith([&] { buyer::CancelWindow(buyer::WaitForBilling()); }), 0);
}

// ---- The proxy, a declined card, a wrong price.

TEST_F(BuyE2e, APurchaseThroughDantedSetWithBBSetProxy) {
  // The proxy is set through the DLL's own export, before Buy, so the case covers both storing the
  // setting and using it.
  component_->BBSetProxy()(kProxy, kProxyPort, 0);
  StoreRecord(StoredSample());
  const int32_t result = BuyWith([&] { buyer::ReturningPurchase(kPassword, false, noPictures_); });
  EXPECT_EQ(result, 1);
  const std::string log = ReadUnixFile(E2eDir() + "/danted.log");
  // The purchase would also succeed over a direct connection, so the proxy's log is the proof. It
  // writes a target as address, dot, port.
  EXPECT_NE(log.find(std::string(kAuthd) + ".8921"), std::string::npos) << log;
  ASSERT_EQ(Ledger().size(), 1u);
}

TEST_F(BuyE2e, ADeclinedCardShowsTheDenialAndGivesZero) {
  BuyerRecord record = StoredSample();
  record.cardnum = "4000000000000002";  // on the card processor's decline list
  StoreRecord(record);
  std::string message;
  const int32_t result = BuyWith([&] {
    buyer::ReturningPurchase(kPassword, false, noPictures_);
    message = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "declined");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, kDeclinedText);
  const auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  // A declined charge still leaves a row; the check is just that it is not marked with the 1 of an
  // authorized one.
  EXPECT_NE(ledger[0].result, "1");
}

TEST_F(BuyE2e, AWrongPriceShowsThePriceMessageAndGivesZero) {
  StoreRecord(StoredSample());
  std::string message, price;
  const int32_t result = BuyWith(
      [&] {
        buyer::EnterPassword(kPassword, noPictures_);
        const CWindowDriver dialog = buyer::WaitForOrder();
        price = buyer::ReadOrder(dialog).price;
        buyer::ConfirmOrder(dialog, false, noPictures_);
        message = buyer::AnswerMessage(buyer::WaitForMessage(), noPictures_, "wrong-price");
      },
      "ACME", "Zorin", 999);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(price, "9.99");
  EXPECT_EQ(message, kPriceDiffersText);
  // The refusal is on record for the operator, as no charge and with no card.
  const auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  // The row carries the same code as the message the buyer saw, and the 999 cents asked for, not
  // the server's 1999.
  EXPECT_EQ(ledger[0].result, "20005");
  EXPECT_EQ(ledger[0].amount, "999");
  EXPECT_EQ(ledger[0].last4, "");
}

// ---- A host that calls again while a purchase runs.

// GetUserInfo, read-only, answers as usual.
TEST_F(BuyE2e, BuyAndBBSetProxyCalledDuringAPurchaseDoNothingGetUserInfoAnswers) {
  StoreRecord(StoredSample());
  CHostWindow host(*component_);
  LRESULT again = -1, userInfo = -1;
  size_t ordersOpen = 0;
  const auto proxyBefore = Stored("SocksProxyServer");
  const int32_t result = BuyWith([&] {
    buyer::EnterPassword(kPassword, noPictures_);
    // Waiting for the order dialog makes sure that the purchase is under way before the host's
    // window gets its messages.
    const CWindowDriver dialog = buyer::WaitForOrder();
    again = robot::SendBounded(host.Handle(), CHostWindow::kBuyAgain);
    robot::SendBounded(host.Handle(), CHostWindow::kSetProxy);
    userInfo = robot::SendBounded(host.Handle(), CHostWindow::kUserInfo);
    ordersOpen = robot::FindWindows({buyer::kOrderCaption, robot::kDialogClass}).size();
    buyer::ConfirmOrder(dialog, false, noPictures_);
  });
  // Both results start at -1, so a 0 here is an answer from the nested Buy and not a message that
  // was never sent.
  EXPECT_EQ(again, 0);
  EXPECT_EQ(ordersOpen, 1u);
  EXPECT_EQ(userInfo, 1);
  EXPECT_EQ(host.name, "Ann Buyer");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Stored("SocksProxyServer"), proxyBefore);
  ASSERT_EQ(Ledger().size(), 1u);  // charged once
}

}  // namespace
