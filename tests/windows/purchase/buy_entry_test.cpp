// Buy's side toward the host, through cartwell.dll loaded as a host loads
// it, with the robot as the buyer: arguments the host may get wrong, the
// price text, a registry that refuses the product root, and a quit message
// that arrives during the transaction. No authorization server is needed.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>

#include "buyer/scripted_buyer.h"
#include "purchase/root_settings_step.h"
#include "robot/robot_thread.h"
#include "store/buyer_store.h"
#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

namespace {

using buyer::CPictures;
using robot::CWindowDriver;
using wintest::kProductRoot;

// Calls Buy on the test thread while a robot thread works the windows that the call opens. BuyWith
// pairs the two: it starts the robot, calls Buy, then collects the robot's error text. OrderShown
// builds on it to enter the password, copy the order dialog into a view and cancel, which lets
// tests compare what a buyer would see. That path is the returning buyer's, so StoreRecord has to
// run before it with the same password.
constexpr char kPassword[] = "correct horse";

class BuyEntry : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    // Loaded only after the base class has prepared the product root.
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Module());
  }
  void TearDown() override {
    // Released before the base class cleans up, so the component is gone by then.
    component_.reset();
    wintest::ProductRootTest::TearDown();
  }

  // Buy does not return while a dialog waits for an answer, so the robot must be running before
  // the call. Finish gives an empty text when the script ran through; a failure there is recorded
  // and the result of Buy is still returned.
  int32_t BuyWith(const std::function<void()>& script, const char* vendor, const char* product, const char* item,
                  int32_t price, const char* extra) {
    robot::CRobotThread robot(script);
    const int32_t result = component_->Buy()(vendor, product, item, price, extra);
    EXPECT_EQ(robot.Finish(), "");
    return result;
  }

  // A void function, because ASSERT_TRUE leaves the function it stands in with a plain return.
  void StoreRecord() { ASSERT_TRUE(buyer::StoreReturningBuyer(kPassword)); }

  // The order dialog as a returning buyer reaches it, read and cancelled.
  buyer::OrderView OrderShown(const char* vendor, const char* product, const char* item, int32_t price,
                              const char* extra, bool testMode) {
    // Filled on the robot thread and read here only after BuyWith has called Finish.
    buyer::OrderView view;
    const int32_t result = BuyWith(
        [&] {
          buyer::EnterPassword(kPassword, pictures_);
          const CWindowDriver order = buyer::WaitForOrder(testMode);
          view = buyer::ReadOrder(order);
          buyer::CancelWindow(order);
        },
        vendor, product, item, price, extra);
    // A cancelled order gives 0.
    EXPECT_EQ(result, 0);
    return view;
  }

  std::unique_ptr<wintest::CLoadedComponent> component_;
  CPictures pictures_;
};

// ---- A negative price: 0 before any window.

class NegativePrice : public BuyEntry, public ::testing::WithParamInterface<int32_t> {};

// BuyWith does not fit here, since its script would wait for a dialog that must not come. A
// watcher looks for one every 20 ms instead, so that a failure is reported rather than leaving Buy
// blocked.
TEST_P(NegativePrice, IsRefusedBeforeAnyDialog) {
  StoreRecord();
  // Taken after the record is stored, so a difference later can only come from the call.
  const auto before = wintest::Snapshot(kProductRoot);
  // Written by the test thread and read by the watcher, hence atomic.
  std::atomic<bool> done{false};
  std::string shown;
  // Whatever dialog appears is the fault; closing it lets Buy return.
  robot::CRobotThread watcher([&] {
    while (!done) {
      const auto windows = robot::FindWindows({"", robot::kDialogClass});
      if (!windows.empty()) {
        shown = robot::WindowCaption(windows.front());
        robot::CloseProcessDialogs();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const int32_t result = component_->Buy()("ACME", "Zorin", "Zorin Pro", GetParam(), "");
  // Must come before Finish, as the watcher's loop ends only on this flag.
  done = true;
  EXPECT_EQ(watcher.Finish(), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(shown, "") << "a dialog was shown";
  EXPECT_EQ(wintest::Snapshot(kProductRoot), before);
}

// INT32_MIN has no positive counterpart in 32 bits, so a check that first flips the sign would
// miss it.
INSTANTIATE_TEST_SUITE_P(Prices, NegativePrice, ::testing::Values(-1, -1999, INT32_MIN));

// ---- The price text, exact for every price in cents.

struct PriceCase {
  int32_t cents;
  const char* text;
};
// Found by gtest through the argument's type; failures then name the price instead of raw bytes.
void PrintTo(const PriceCase& c, std::ostream* os) { *os << c.cents; }

class PriceText : public BuyEntry, public ::testing::WithParamInterface<PriceCase> {};

// The smallest prices check the padding: 5 cents must read 0.05. The value 16777217 is 2^24 + 1,
// the first whole number that single precision cannot hold. Nothing is added to the price, so the
// total shows the same text and the tax stays empty.
TEST_P(PriceText, TheOrderDialogShowsTheCentsExactly) {
  StoreRecord();
  const buyer::OrderView view = OrderShown("ACME", "Zorin", "Zorin Pro", GetParam().cents, "", false);
  EXPECT_EQ(view.price, GetParam().text);
  EXPECT_EQ(view.total, GetParam().text);
  EXPECT_EQ(view.tax, "");
}

// Single precision would give 65536.05, 167772.16 and 21474836.00 for the
// last three.
INSTANTIATE_TEST_SUITE_P(Prices, PriceText,
                         ::testing::Values(PriceCase{1999, "19.99"}, PriceCase{5, "0.05"}, PriceCase{0, "0.00"},
                                           PriceCase{6553606, "65536.06"}, PriceCase{16777217, "167772.17"},
                                           PriceCase{INT32_MAX, "21474836.47"}));

// ---- Null texts read as empty.

TEST_F(BuyEntry, NullTextsAreEmpty) {
  StoreRecord();
  const buyer::OrderView view = OrderShown(nullptr, nullptr, nullptr, 1999, nullptr, false);
  // The caption without the suffix shows that null identifiers do not select test mode.
  EXPECT_EQ(view.caption, buyer::kOrderCaption);
  EXPECT_EQ(view.item, "");
}

TEST_F(BuyEntry, ANullVendorWithTheTestProductIsTestMode) {
  StoreRecord();
  // The null vendor decides nothing; the product alone is enough to switch the mode.
  const buyer::OrderView view = OrderShown(nullptr, "TEST", "Zorin Pro", 1999, nullptr, true);
  EXPECT_EQ(view.caption, std::string(buyer::kOrderCaption) + buyer::kTestModeSuffix);
}

struct ModeCase {
  const char* vendor;
  const char* product;
  bool testMode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.vendor << "/" << c.product; }

class TestModeChoice : public BuyEntry, public ::testing::WithParamInterface<ModeCase> {};

// TEST counts as vendor or as product, APPROVE is tried as vendor, and case matters: "test" and
// "Test" stay in normal mode.
TEST_P(TestModeChoice, FollowsTheExactIdentifiers) {
  StoreRecord();
  const ModeCase& c = GetParam();
  const buyer::OrderView view = OrderShown(c.vendor, c.product, "Zorin Pro", 1999, "", c.testMode);
  EXPECT_EQ(view.caption, std::string(buyer::kOrderCaption) + (c.testMode ? buyer::kTestModeSuffix : ""));
}

INSTANTIATE_TEST_SUITE_P(Identifiers, TestModeChoice,
                         ::testing::Values(ModeCase{"TEST", "Zorin", true}, ModeCase{"APPROVE", "Zorin", true},
                                           ModeCase{"ACME", "TEST", true}, ModeCase{"test", "Zorin", false},
                                           ModeCase{"Test", "Zorin", false}, ModeCase{"ACME", "test", false}));

// ---- A registry that refuses the product root: one message, 0.

using BuyWithoutRoot = wintest::WithUncreatableProductRoot<BuyEntry>;

TEST_F(BuyWithoutRoot, TellsTheBuyerOnceAndGivesZero) {
  std::string message;
  size_t boxes = 0;
  const int32_t result = BuyWith(
      [&] {
        const CWindowDriver box = buyer::WaitForMessage();
        // Counted while the first box is still open, so a second one beside it would give 2.
        boxes = robot::FindWindows({"", robot::kDialogClass}).size();
        message = buyer::AnswerMessage(box, pictures_, "registry-failure");
      },
      "ACME", "Zorin", "Zorin Pro", 1999, "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(boxes, 1u);
  EXPECT_EQ(message,
            "Cartwell could not read or store your billing information.\n"
            "Windows could neither open nor create the registry key "
            "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Zorin\\1.2.");
}

// ---- A quit message that a wait of the transaction takes belongs to the host.

TEST_F(BuyEntry, AQuitMessageDuringTheTransactionReachesTheHostAfterBuy) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  // A server that takes the connection and never answers.
  SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8921);
  a.sin_addr.s_addr = inet_addr("127.0.0.63");
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No accept call is needed: the system completes the handshake for a listening socket, and the
  // client then waits for an answer.
  ASSERT_EQ(listen(silent, 4), 0);
  wintest::WriteValue(kProductRoot, "AuthServerHost", wintest::TextWithZero("127.0.0.63"));
  wintest::WriteValue(kProductRoot, "SocksProxyServer", wintest::TextWithZero("proxy.invalid"));
  // Own proxy values that are present but off keep the system's proxy from being taken over, so
  // the connection goes straight to the silent server.
  wintest::WriteValue(kProductRoot, "SocksProxyEnable", wintest::Dword(0));
  StoreRecord();
  // Taken outside the script, which runs on the robot's thread and would get that thread's id.
  const DWORD hostThread = GetCurrentThreadId();
  const int32_t result = BuyWith(
      [&] {
        buyer::EnterPassword(kPassword, pictures_);
        buyer::ConfirmOrder(buyer::WaitForOrder(), false, pictures_);
        // The quit message must arrive while the transaction is waiting, not while a dialog before
        // it is open.
        buyer::WaitForProgress();
        PostThreadMessageA(hostThread, WM_QUIT, 7, 0);
        // The transaction ends; whatever it tells the buyer is answered.
        buyer::AnswerMessage(buyer::WaitForMessage(), pictures_, "after-quit");
      },
      "ACME", "Zorin", "Zorin Pro", 1999, "");
  closesocket(silent);
  WSACleanup();
  EXPECT_EQ(result, 0);
  MSG message{};
  // PeekMessageA returns at once if the message is missing, where GetMessageA would block.
  // Removing it keeps it out of later message loops on this thread, and the 7 identifies it as the
  // one posted.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit message was lost";
  EXPECT_EQ(message.wParam, 7u);
}

}  // namespace
