// The sample shop's window, in this process with cartwell.dll loaded as the
// shop loads it, clicked by the robot as a person would.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "buyer/scripted_buyer.h"
#include "purchase/root_settings_step.h"
#include "robot/robot_thread.h"
#include "shop_window.h"
#include "store/buyer_store.h"
#include "support/loaded_component.h"
#include "support/product_root_test.h"
#include "support/raw_registry.h"

namespace {

using robot::CWindowDriver;

constexpr char kPassword[] = "correct horse";

// Polls the control until it shows the expected text or ten seconds pass. On a timeout it returns
// the last text read, so the caller's EXPECT_EQ prints what the window really showed.
std::string AwaitText(const CWindowDriver& window, int id, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while ((text = window.ControlText(id)) != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return text;
}

// Each case starts with a saved buyer, so Buy opens with the password dialog. The record goes in
// before the DLL is loaded, and the DLL is released before the base class tears down the registry
// root it reads.
class ShopWindow : public wintest::ProductRootTest {
 protected:
  void SetUp() override {
    wintest::ProductRootTest::SetUp();
    SetRegistryRoot();
    CheckRecordVersion();
    BuyerRecord r;
    r.name = "Ann Buyer";
    r.compname = "Buyer Inc";
    r.addr = "1 Main St\r\nDuluth";
    r.tel = "218 555 0100";
    r.cardnum = "4111111111111111";
    r.cardtype = "VISA";
    r.carddt = "12/39";
    ASSERT_EQ(SaveBuyerRecord(kPassword, r), 0);
    component_ = std::make_unique<wintest::CLoadedComponent>(CARTWELL_DLL_PATH);
    ASSERT_TRUE(component_->Buy());
  }
  void TearDown() override {
    component_.reset();
    wintest::ProductRootTest::TearDown();
  }

  // Runs the shop until the script closes it.
  void RunShop(CShopWindow& shop, const std::function<void(const CWindowDriver&)>& script) {
    // ASSERT_TRUE leaves just this helper; the test body carries on and then fails on its empty
    // strings.
    ASSERT_TRUE(shop.Create(GetModuleHandleA(nullptr)));
    const HWND window = shop.Handle();
    // The robot needs a thread of its own, because this one must pump the messages that its clicks
    // and text reads depend on.
    robot::CRobotThread robot([&] {
      try {
        script(CWindowDriver(window));
      } catch (...) {
        // The window has to be closed on failure too, or the message loop below would never end.
        // Rethrowing passes the error on to the robot thread, and Finish reports it as text.
        PostMessageA(window, WM_CLOSE, 0, 0);
        throw;
      }
      PostMessageA(window, WM_CLOSE, 0, 0);
    });
    RunShopMessageLoop();
    EXPECT_EQ(robot.Finish(), "");
  }

  std::unique_ptr<wintest::CLoadedComponent> component_;
};

TEST_F(ShopWindow, ShowsTheProductItsPriceAndTheStoredBuyer) {
  CShopWindow shop({"ACME", "Zorin", "Zorin Pro", 1999, ""}, component_->Buy(), component_->GetUserInfo());
  std::string item, price, buyerLine;
  RunShop(shop, [&](const CWindowDriver& w) {
    item = w.ControlText(kShopItemText);
    price = w.ControlText(kShopPriceText);
    buyerLine = w.ControlText(kShopBuyerText);
    w.SaveScreenshot(std::string(SCREENSHOT_DIR) + "/shop-window.png");
  });
  EXPECT_EQ(item, "Zorin Pro");
  EXPECT_EQ(price, "Price: 19.99 USD");
  EXPECT_EQ(buyerLine, "Registered to Ann Buyer, Buyer Inc");
}

// Buy's answer shows in the window; a second click while the first
// purchase's dialog is open gets 0 at once and opens no second dialog.
TEST_F(ShopWindow, ShowsWhatBuyReturnedAndASecondClickDoesNotStartAnotherPurchase) {
  CShopWindow shop({"ACME", "Zorin", "Zorin Pro", 1999, ""}, component_->Buy(), component_->GetUserInfo());
  std::string afterSecondClick, afterCancel;
  size_t passwordDialogs = 0;
  RunShop(shop, [&](const CWindowDriver& w) {
    w.ClickAsync(kShopBuyButton);
    const CWindowDriver entry = buyer::WaitForPasswordEntry();
    // The first Buy has not returned yet. Its modal dialog pumps messages on the shop's thread,
    // and that is how this click gets handled in the middle of a purchase.
    w.ClickAsync(kShopBuyButton);
    afterSecondClick = AwaitText(w, kShopResultText, ShopResultText(0));
    passwordDialogs = robot::FindWindows({buyer::kPasswordCaption, robot::kDialogClass}).size();
    // Both results read the same, so the text is blanked here. Otherwise the next wait would match
    // the second click's answer at once and prove nothing about the cancelled purchase.
    SendMessageTimeoutA(GetDlgItem(w.Handle(), kShopResultText), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""),
                        SMTO_NORMAL, 2000, nullptr);
    buyer::CancelWindow(entry);
    afterCancel = AwaitText(w, kShopResultText, ShopResultText(0));
  });
  EXPECT_EQ(afterSecondClick, "Nothing was bought (Buy returned 0).");
  EXPECT_EQ(passwordDialogs, 1u);
  EXPECT_EQ(afterCancel, "Nothing was bought (Buy returned 0).");
  EXPECT_EQ(shop.LastResult(), 0);
}

}  // namespace

namespace {

ShopReceiptExports ReceiptExports(const wintest::CLoadedComponent& c) {
  return {c.GetLastPurchase(), c.GetReceipt(), c.VerifyReceipt()};
}

}  // namespace

TEST(ShopTexts, BoughtTextComesFromTheReceiptsCapturedAndTransactionLines) {
  const std::string receipt =
      "cartwell-receipt 1\nkey 00\nvendor ACME\ntransaction 4242\ncaptured 2027-01-01T02:30:00Z\nsignature A=\n";
  EXPECT_EQ(ShopBoughtText(receipt), "Bought on 2027-01-01 at 02:30 UTC (transaction 4242)");
  EXPECT_EQ(ShopBoughtText("cartwell-receipt 1\ncaptured 2027-01-01T02:30:00Z\n"), "");
  EXPECT_EQ(ShopBoughtText(""), "");
  EXPECT_EQ(ShopReceiptBoxText("a\nb\n"), "a\r\nb\r\n");
}

// A receipt that does not verify (here: one forged into the registry) never
// makes the shop say it was bought.
TEST_F(ShopWindow, AStoredReceiptThatDoesNotVerifyShowsNoPurchase) {
  const std::string forged =
      "cartwell-receipt 1\nkey 0000000000000000\nvendor ACME\nproduct Zorin\nextra \ntransaction 7\n"
      "captured 2027-01-01T02:30:00Z\nsignature "
      "MEUCIQCd4fkTNJ5OQQPpmzbtGIQnwJv5K8bqGtuENSYCZpQwIwIgZn9f5OJQ6DQFOUc8fSMS"
      "USxYpUTqGNzBas0aBWeO0Zs=\n";
  wintest::WriteValue(std::string(wintest::kProductRoot) + "\\Receipts", "ACME Zorin",
                      wintest::RawValue{REG_BINARY, std::vector<uint8_t>(forged.begin(), forged.end())});
  std::vector<char> buffer(forged.size() + 1);
  EXPECT_EQ(component_->GetReceipt()("ACME", "Zorin", buffer.data(), static_cast<int32_t>(buffer.size())),
            static_cast<int32_t>(buffer.size()));
  EXPECT_EQ(component_->VerifyReceipt()(buffer.data(), static_cast<int32_t>(buffer.size())), 0);
  CShopWindow shop({"ACME", "Zorin", "Zorin Pro", 1999, ""}, component_->Buy(), component_->GetUserInfo(),
                   ReceiptExports(*component_));
  std::string bought = "unread";
  RunShop(shop, [&](const CWindowDriver& w) { bought = w.ControlText(kShopBoughtText); });
  EXPECT_EQ(bought, "");
}
