// The purchase transaction driver as Buy runs it, against the real
// cartwell-authd (127.0.0.61) that with-servers starts beside each case:
// the progress dialog with its phases and Cancel, and the one message box.
// A holding relay (127.0.0.62) keeps the session waiting in a chosen phase.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "driver_support.h"
#include "framework/wait_cursor.h"
#include "holding_relay.h"
#include "net_support.h"
#include "pending_lookups.h"
#include "purchase/last_purchase.h"
#include "purchase/purchase_transaction.h"
#include "robot/robot_thread.h"
#include "robot/window_driver.h"
#include "store/receipt_store.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"
#include "transaction_error.h"
#include "ui/object_counts.h"
#include "ui/resources/resource_ids.h"
#include "ui/stage_images.h"
#include "winsock_layer.h"

namespace {

using namespace transactiontest;
using namespace std::chrono_literals;
using robot::CWindowDriver;
using stagetest::Form;

// The addresses differ because server and relay use the same port; the setting alone decides which
// of them the driver reaches.
constexpr char kAuthd[] = "127.0.0.61";
constexpr char kRelay[] = "127.0.0.62";
constexpr char kNobody[] = "127.0.0.63";  // nothing listens there

constexpr char kSocketMessage[] =
    "Winsock error. I was unable to connect to the Cartwell server.\n"
    "Please make sure that your network or modem connection is properly configured.\nError: 10006";
constexpr char kCancelledMessage[] = "Transaction Cancelled.\n10011";

class Driver : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    nettest::DeleteSystemProxyValues();
    nettest::SetProductRoot();
    nettest::UseDirectConnections();
    // Written out although it is the default, so that these tests do not depend on what the driver
    // does without the setting.
    SetProtocol(kRealServerProtocol);
  }
  // Checks after each case that the run left nothing behind. The product root is still in place
  // while these checks run.
  void TearDown() override {
    EXPECT_EQ(FindProgressDialog(), nullptr) << "the progress dialog outlived the driver";
    EXPECT_FALSE(framework::WaitCursorActive());
    // A lookup may still be ending when the driver returns, so messages are pumped until none is
    // pending, and the handlers are counted after that.
    EXPECT_TRUE(nettest::PumpUntil([] { return PendingLookupCount() == 0; }));
    EXPECT_EQ(HandlerCount(), 0);
    wintest::ProductRootTest::TearDown();
  }
};

// Watches a run that should show no message box: presses OK on any that
// comes (so the run ends) and says so.
class NoMessageBoxWatch {
 public:
  NoMessageBoxWatch()
      : robot_([this] {
          while (!stop_) {
            // The box blocks the driver, so without this OK the run would last until the watchdog
            // steps in.
            if (!robot::FindWindows(robot::MessageBoxWindow(kTransactionMessageTitle)).empty()) {
              seen_ = true;
              AnswerTransactionMessage();
            }
            // A look every 5 ms: true means that the dialog was visible at one of them at least.
            if (FindProgressDialog()) progressSeen_ = true;
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  // Stops watching; true when no message box came.
  bool Finish() {
    // The robot's loop runs until this is set, so it has to come before robot_.Finish. The result
    // is read after that, when a box answered last has been counted too.
    stop_ = true;
    EXPECT_EQ(robot_.Finish(), "");
    return !seen_;
  }
  bool ProgressSeen() const { return progressSeen_; }

 private:
  std::atomic<bool> stop_{false}, seen_{false}, progressSeen_{false};
  // Declared after the flags, because members are made in this order and the robot's thread reads
  // the flags as soon as it starts.
  robot::CRobotThread robot_;
};

TEST_F(Driver, AnAuthorizedOrderReturnsOneWithNoMessageBox) {
  SetAuthServerHost(kAuthd);
  // Made before the run, which keeps this thread busy until the driver returns.
  NoMessageBoxWatch watch;
  EXPECT_EQ(RunGuarded(Order()), 1);
  EXPECT_TRUE(watch.Finish()) << "a message box came after an authorized order";
  EXPECT_TRUE(watch.ProgressSeen());
  EXPECT_EQ(TransactionError, 0);
}

// Where the server setting points at nothing that listens: the run ends with
// the socket message, an OK-only box of no window, shown once the progress
// dialog is hidden; and the driver writes nothing, since a host without
// elevation could not. Without the setting it asks "localhost" (where
// nothing listens here); the user's own setting wins over the machine's.
struct UnreachableCase {
  const char* label;
  const char* machineHost;  // null: no setting there
  const char* userHost;
};

constexpr UnreachableCase kUnreachable[] = {
    {"MachineSettingRefused", kNobody, nullptr},
    {"WithoutTheSettingItUsesLocalhost", nullptr, nullptr},
    {"TheUsersSettingWinsOverTheMachines", kAuthd, kNobody},
};

void PrintTo(const UnreachableCase& c, std::ostream* os) { *os << c.label; }

class DriverUnreachable : public Driver, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(DriverUnreachable, ReturnsZeroAfterTheSocketMessageAndStoresNothing) {
  const UnreachableCase& c = GetParam();
  if (c.machineHost) wintest::WriteValue(wintest::kProductRoot, kAuthServerHostValue, wintest::Text(c.machineHost));
  if (c.userHost)
    wintest::WriteValue(wintest::kProductRoot, kAuthServerHostValue, wintest::Text(c.userHost), HKEY_CURRENT_USER);
  const auto machineBefore = wintest::ReadValue(wintest::kProductRoot, kAuthServerHostValue);
  const auto userBefore = wintest::ReadValue(wintest::kProductRoot, kAuthServerHostValue, HKEY_CURRENT_USER);
  MessageSeen seen;
  robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
  EXPECT_EQ(RunGuarded(Order()), 0);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(seen.caption, "Cartwell");
  EXPECT_EQ(seen.text, kSocketMessage);
  EXPECT_TRUE(seen.okOnly);
  EXPECT_TRUE(seen.noOwner);
  EXPECT_TRUE(seen.progressHidden);
  EXPECT_EQ(wintest::ReadValue(wintest::kProductRoot, kAuthServerHostValue), machineBefore);
  EXPECT_EQ(wintest::ReadValue(wintest::kProductRoot, kAuthServerHostValue, HKEY_CURRENT_USER), userBefore);
}

INSTANTIATE_TEST_SUITE_P(Setting, DriverUnreachable, ::testing::ValuesIn(kUnreachable),
                         [](const auto& p) { return std::string(p.param.label); });

struct Refusal {
  const char* label;
  const char* price;
  const char* product;
  const char* card;
  const char* message;
};

// Each row departs in one field from 19.99, "Zorin" and the card ending in 1111, so its message
// can come from that field alone. The last row changes just the final digit of the card.
constexpr Refusal kRefusals[] = {
    {"PriceDiffers", "29.99", "Zorin", "4111111111111111",
     "The price in our central database differs from the price stored in this application. Please call your "
     "vendor for assistance.\nError: 20005"},
    {"UnknownProduct", "19.99", "Nothing", "4111111111111111",
     "This product can not currently be purchased using the Cartwell. Please contact your software vendor for "
     "further details.\nError: 20001"},
    {"CardDeclined", "19.99", "Zorin", "4111111111111112",
     "I'm sorry but your credit card was denied, please make sure your number and expiration date are "
     "correct.\n50005"},
};

// Makes a failing case print its label instead of the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }

class DriverRefusal : public Driver, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DriverRefusal, ShowsTheCodesMessageAndReturnsZero) {
  const Refusal& r = GetParam();
  SetAuthServerHost(kAuthd);
  PurchaseOrder order = Order(r.card);
  order.price = r.price;
  order.productId = r.product;
  MessageSeen seen;
  robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
  EXPECT_EQ(RunGuarded(order), 0);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(seen.text, r.message);
  EXPECT_TRUE(seen.progressHidden);
}

INSTANTIATE_TEST_SUITE_P(Server, DriverRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(Driver, RecordsThatDoNotFitShowTheOtherFailureMessage) {
  SetAuthServerHost(kAuthd);
  PurchaseOrder order = Order();
  // The name alone is longer than the whole record may be, so the order fails whatever the other
  // fields hold.
  order.cardholderName = std::string(600, 'A');  // the card data holds 511
  MessageSeen seen;
  robot::CRobotThread robot([&] { seen = AnswerTransactionMessage(); });
  EXPECT_EQ(RunGuarded(order), 0);
  EXPECT_EQ(robot.Finish(), "");
  EXPECT_EQ(seen.text, "\nError: 10012");
  EXPECT_EQ(TransactionError, 10012);
}

// What one look at the progress dialog showed.
struct Sample {
  std::string status;
  Form sending, authorizing;
};

// Reads the status between two reads of the images, so a tick between
// them cannot pair one phase's text with another's images.
std::optional<Sample> Look(HWND progress, const stagetest::CReferenceImages& images) {
  // Returns the bitmap handle the control shows now; comparing handles is enough to notice that
  // the dialog switched an image.
  auto image = [&](int id) {
    return reinterpret_cast<HBITMAP>(robot::SendBounded(GetDlgItem(progress, id), STM_GETIMAGE, IMAGE_BITMAP));
  };
  HBITMAP s1 = image(IDC_PROGRESS_SENDING), a1 = image(IDC_PROGRESS_AUTHORIZING);
  std::string status = CWindowDriver(progress).ControlText(IDC_PROGRESS_STATUS);
  HBITMAP s2 = image(IDC_PROGRESS_SENDING), a2 = image(IDC_PROGRESS_AUTHORIZING);
  // Images that changed in between make this look worthless, and the caller takes another. If only
  // the text changed, the pair still fits, since both statuses go with the same images.
  if (s1 != s2 || a1 != a2) return std::nullopt;
  return Sample{status, images.Classify(s1), images.Classify(a1)};
}

// The statuses of a run in their order, with the stages each one lights.
struct StatusRow {
  const char* status;
  Form sending, authorizing;
};
// The index of a row is its place in the run. The texts are compared exactly, full stops included:
// the first row has none.
constexpr StatusRow kRunOrder[] = {
    {"Connecting to Server", Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {"Connecting to merchant.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {"Getting first reply from merchant.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {"Getting signed keys.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {"Sending encrypted credit card information.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {"Preparing encrypted data.", Form::kSendingLit, Form::kAuthorizingLit},
    {"Encrypting data.", Form::kSendingLit, Form::kAuthorizingLit},
    {"Getting authorization result.", Form::kSendingUnlit, Form::kAuthorizingLit},
};

int RowOf(const std::string& status) {
  for (int i = 0; i < static_cast<int>(std::size(kRunOrder)); ++i)
    if (status == kRunOrder[i].status) return i;
  // Tells the caller that the text is in no row, so the result must not be used as an index before
  // it is checked.
  return -1;
}

// What the robot saw of a run held in one phase and then cancelled.
struct HeldRun {
  std::vector<Sample> samples;
  // Stays -1 when the dialog did not go away, so a test checks for at least 0 before it looks at
  // the upper limit.
  std::chrono::milliseconds hiddenAfter{-1};
  MessageSeen message;
};

enum class CancelBy { kButton, kEscape };

// Samples the dialog until it shows `awaited`, photographs it, cancels, and
// answers the message box.
HeldRun CancelWhenShowing(const char* awaited, const std::string& screenshot, CancelBy by) {
  HeldRun run;
  stagetest::CReferenceImages images;
  HWND progress = WaitForProgressDialog();
  CWindowDriver dialog(progress);
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The first test keeps back() from an empty vector. When the loop ends the last sample shows the
  // awaited status, and the ones before it tell the way there.
  while (run.samples.empty() || run.samples.back().status != awaited) {
    if (std::chrono::steady_clock::now() > end) throw robot::CRobotTimeout(std::string("never showed ") + awaited);
    if (auto s = Look(progress, images)) run.samples.push_back(*s);
    std::this_thread::sleep_for(5ms);
  }
  dialog.SaveScreenshot(screenshot);
  // Taken before the press, so the measured time includes the delivery of the click or key.
  const auto pressed = std::chrono::steady_clock::now();
  if (by == CancelBy::kButton) dialog.ClickAsync(IDCANCEL);
  else dialog.PressKey(IDCANCEL, VK_ESCAPE);
  // Gives up after 5 seconds with hiddenAfter still -1, and goes on to the message box, for the
  // driver returns only when that is answered.
  while (IsWindowVisible(progress) && std::chrono::steady_clock::now() - pressed < 5s)
    std::this_thread::sleep_for(2ms);
  if (!IsWindowVisible(progress))
    run.hiddenAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  run.message = AnswerTransactionMessage();
  return run;
}

void ExpectSamplesFollowThePhases(const std::vector<Sample>& samples) {
  // The furthest row seen so far. Sampling may miss a short phase or catch one twice, so rows 2,
  // 2, 5 pass, while 5 followed by 3 fails.
  int last = 0;
  for (const Sample& s : samples) {
    const int row = RowOf(s.status);
    // Has to stop the function, because the row indexes the table in the next lines.
    ASSERT_GE(row, 0) << "unknown status \"" << s.status << "\"";
    EXPECT_EQ(s.sending, kRunOrder[row].sending) << s.status;
    EXPECT_EQ(s.authorizing, kRunOrder[row].authorizing) << s.status;
    EXPECT_GE(row, last) << "\"" << s.status << "\" came after \"" << kRunOrder[last].status << "\"";
    last = std::max(last, row);
  }
}

TEST_F(Driver, CancelWhileWaitingForTheResultEndsAtOnceWithTheCancelMessage) {
  // The relay lets the reply and the keys through, so the driver gets as far as sending the card
  // data and then waits for a result that does not come.
  transactiontest::CHoldingRelay relay(kRelay, kAuthd, Hold::kResult);
  ASSERT_TRUE(relay.Listening());
  SetAuthServerHost(kRelay);
  HeldRun seen;
  robot::CRobotThread robot([&] {
    seen = CancelWhenShowing("Getting authorization result.", SCREENSHOT_DIR "/progress_authorizing.png",
                             CancelBy::kButton);
  });
  EXPECT_EQ(RunGuarded(Order()), 0);
  // An assertion, since seen is complete only if the robot got through its whole script.
  ASSERT_EQ(robot.Finish(), "");
  EXPECT_EQ(TransactionError, 10011);
  EXPECT_EQ(seen.message.text, kCancelledMessage);
  EXPECT_TRUE(seen.message.progressHidden);
  EXPECT_GE(seen.hiddenAfter.count(), 0) << "the dialog stayed after Cancel";
  // The result is still held back at this point, so a dialog gone within a second shows that
  // Cancel ended the wait and not an answer.
  EXPECT_LT(seen.hiddenAfter.count(), 1000) << "the dialog took " << seen.hiddenAfter.count() << " ms to end";
  ExpectSamplesFollowThePhases(seen.samples);
  // The relay notices the close on its own thread, perhaps after the driver has returned, so this
  // is waited for instead of read once.
  EXPECT_TRUE(nettest::PumpUntil([&] { return relay.ClientClosed(); }, 5s)) << "the connection stayed open";
  // The server had answered: the buyer's cancel came after its decision.
  EXPECT_TRUE(nettest::PumpUntil([&] { return relay.HeldSomething(); }, 1s));
}

// The receipt step as Buy runs it, against the real server through the
// relay: a receipt cut off or changed on its way leaves the purchase made
// (1, no message box) and none kept, and the host is told which; one that
// comes whole is kept.
TEST_F(Driver, AReceiptCutOffOrChangedLeavesThePurchaseMadeAndKeepsNone) {
  SetAuthServerHost(kRelay);
  const struct {
    const char* what;
    Hold hold;
    int32_t receipt;
  } cases[] = {{"cut off", Hold::kReceiptCut, CARTWELL_RECEIPT_MISSING},
               {"a byte changed", Hold::kReceiptChanged, CARTWELL_RECEIPT_INVALID},
               {"whole", Hold::kNothing, CARTWELL_RECEIPT_STORED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transactiontest::CHoldingRelay relay(kRelay, kAuthd, c.hold);
    ASSERT_TRUE(relay.Listening());
    BeginLastPurchase(kLastPurchaseCancelled);
    NoMessageBoxWatch watch;
    EXPECT_EQ(RunGuarded(Order()), 1);
    EXPECT_TRUE(watch.Finish()) << "a message box came for a purchase that stands";
    EXPECT_EQ(LastPurchaseRecord().error, 0);
    EXPECT_NE(LastPurchaseRecord().transaction, 0u);
    EXPECT_EQ(LastPurchaseRecord().receipt, c.receipt);
    EXPECT_EQ(LoadReceipt("ACME", "Zorin").has_value(), c.receipt == CARTWELL_RECEIPT_STORED);
  }
}

TEST_F(Driver, EscapeWhileWaitingForTheFirstReplyCancels) {
  // Nothing from the server gets through, so the run stays at "Getting first reply from merchant."
  // until Escape is pressed.
  transactiontest::CHoldingRelay relay(kRelay, kAuthd, Hold::kFirstReply);
  ASSERT_TRUE(relay.Listening());
  SetAuthServerHost(kRelay);
  HeldRun seen;
  robot::CRobotThread robot([&] {
    seen = CancelWhenShowing("Getting first reply from merchant.", SCREENSHOT_DIR "/progress_sending.png",
                             CancelBy::kEscape);
  });
  EXPECT_EQ(RunGuarded(Order()), 0);
  ASSERT_EQ(robot.Finish(), "");
  EXPECT_EQ(TransactionError, 10011);
  EXPECT_EQ(seen.message.text, kCancelledMessage);
  EXPECT_GE(seen.hiddenAfter.count(), 0) << "Escape left the dialog open";
  ExpectSamplesFollowThePhases(seen.samples);
  // Guards the back() calls below. The last sample is the awaited one, taken just before the key
  // was pressed.
  ASSERT_FALSE(seen.samples.empty());
  EXPECT_EQ(seen.samples.back().sending, Form::kSendingLit);
  EXPECT_EQ(seen.samples.back().authorizing, Form::kAuthorizingUnlit);
  EXPECT_TRUE(nettest::PumpUntil([&] { return relay.ClientClosed(); }, 5s));
}

// The host quits while the session waits: the wait ends as a cancel, and
// the quit message the wait took is back in the queue when the driver
// returns, for the host's own loop.
TEST_F(Driver, AQuitDuringTheRunEndsItAndReachesTheHostAfterwards) {
  transactiontest::CHoldingRelay relay(kRelay, kAuthd, Hold::kFirstReply);
  ASSERT_TRUE(relay.Listening());
  SetAuthServerHost(kRelay);
  // Taken here, because inside the robot's function the call would give the robot's own thread.
  const DWORD hostThread = GetCurrentThreadId();
  MessageSeen seen;
  robot::CRobotThread robot([&] {
    HWND progress = WaitForProgressDialog();
    const auto end = std::chrono::steady_clock::now() + 20s;
    // The quit has to arrive during the wait for the reply; posted earlier it could end the run in
    // another phase.
    while (CWindowDriver(progress).ControlText(IDC_PROGRESS_STATUS) != "Getting first reply from merchant.") {
      if (std::chrono::steady_clock::now() > end) throw robot::CRobotTimeout("the run never waited for the reply");
      std::this_thread::sleep_for(5ms);
    }
    // The exit code 7 marks this message, so the check at the end can tell that the same one came
    // back.
    PostThreadMessageA(hostThread, WM_QUIT, 7, 0);
    seen = AnswerTransactionMessage();
  });
  EXPECT_EQ(RunGuarded(Order()), 0);
  ASSERT_EQ(robot.Finish(), "");
  EXPECT_EQ(seen.text, kCancelledMessage);
  MSG msg;
  // PM_REMOVE takes the message out again, so it cannot end the message loop of a later test.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the host lost its quit message";
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(Driver, AHundredRunsLeaveTheObjectCountsFlat) {
  SetAuthServerHost(kAuthd);
  NoMessageBoxWatch watch;
  ASSERT_EQ(RunGuarded(Order()), 1);  // the first run makes what stays: the layer's window, Winsock
  ASSERT_EQ(RunGuarded(Order()), 1);
  // Counted after two runs, so what the first one makes for good is in both counts and does not
  // look like a leak.
  const objtest::ObjectCounts before = objtest::CountObjects();
  int authorized = 0;
  // An authorized run returns 1 and a failed one 0, so a single failure leaves the sum at 99.
  for (int i = 0; i < 100; ++i) authorized += RunGuarded(Order());
  // Taken before watch.Finish, so the watching thread is there in both counts.
  const objtest::ObjectCounts after = objtest::CountObjects();
  EXPECT_TRUE(watch.Finish());
  EXPECT_EQ(authorized, 100);
  EXPECT_EQ(after, before) << "before: " << before.Describe() << "\nafter: " << after.Describe();
  std::printf("after 100 runs: %s\n", after.Describe().c_str());
}

}  // namespace
