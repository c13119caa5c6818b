// demo_buyer.exe: the demo's scripted buyer. The sample shop window, with
// cartwell.dll loaded from this program's folder, and the test robot in the
// part of a person: it clicks Buy, fills in the dialogs of a first purchase,
// then buys again as a returning buyer with the password, and saves a PNG of
// every window it passes.
//
//   demo_buyer PICTURES_DIR VENDOR PRODUCT ITEM PRICE_CENTS
//
// PICTURES_DIR is a Unix path. Prints what each Buy returned; exits 0 when
// both purchases were authorized, 1 when one was not, 2 on bad arguments,
// 3 when the component is missing, 4 when the script failed.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "buyer/scripted_buyer.h"
#include "component.h"
#include "price_text.h"
#include "robot/robot_thread.h"
#include "shop_window.h"

namespace {

using robot::CWindowDriver;

constexpr char kPassword[] = "demo-password";

// The shop's result text once it differs from before: Buy has returned.
std::string AwaitResult(const CWindowDriver& shop, const std::string& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string text = shop.ControlText(kShopResultText);
    if (text != before) return text;
    if (std::chrono::steady_clock::now() >= deadline) throw robot::CRobotTimeout("Buy did not return within 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct DemoRun {
  int first = -1;
  int returning = -1;
  std::string failure;
};

void RunScript(const CShopWindow& window, const std::string& picturesDir, DemoRun& run) {
  buyer::CPictures pictures(picturesDir);
  const CWindowDriver shop(robot::WaitForWindow({kShopCaption, kShopWindowClass}));
  pictures.Take(shop, "shop");
  shop.ClickAsync(kShopBuyButton);
  buyer::FirstPurchase(buyer::BillingInput{}, kPassword, false, pictures);
  AwaitResult(shop, "");
  run.first = window.LastResult();
  pictures.Take(shop, "shop-after-first-purchase");
  // Mark the text, so the next result is seen even when it reads the same.
  SendMessageTimeoutA(GetDlgItem(shop.Handle(), kShopResultText), WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>("Buying again..."), SMTO_NORMAL, 2000, nullptr);
  shop.ClickAsync(kShopBuyButton);
  buyer::ReturningPurchase(kPassword, false, pictures);
  AwaitResult(shop, "Buying again...");
  run.returning = window.LastResult();
  pictures.Take(shop, "shop-after-returning-purchase");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: demo_buyer PICTURES_DIR VENDOR PRODUCT ITEM PRICE_CENTS\n");
    return 2;
  }
  ShopProduct product;
  product.vendor = argv[2];
  product.product = argv[3];
  product.item = argv[4];
  if (!ParsePrice(argv[5], product.priceCents)) {
    std::fprintf(stderr, "demo_buyer: PRICE_CENTS must be a whole number\n");
    return 2;
  }
  CComponent component;
  auto buy = reinterpret_cast<CartwellBuyFn>(reinterpret_cast<void*>(component.Find("Buy")));
  auto getUserInfo = reinterpret_cast<CartwellGetUserInfoFn>(reinterpret_cast<void*>(component.Find("GetUserInfo")));
  if (!buy || !getUserInfo) {
    std::fprintf(stderr, "demo_buyer: %s\n", component.Error().c_str());
    return 3;
  }
  CShopWindow window(product, buy, getUserInfo, FindReceiptExports(component));
  if (!window.Create(GetModuleHandleA(nullptr))) {
    std::fprintf(stderr, "demo_buyer: the shop window could not be made\n");
    return 4;
  }
  DemoRun run;
  const HWND shopWindow = window.Handle();
  std::thread script([&] {
    try {
      RunScript(window, argv[1], run);
    } catch (const std::exception& e) {
      run.failure = e.what();
      robot::CloseProcessDialogs();
    }
    PostMessageA(shopWindow, WM_CLOSE, 0, 0);
  });
  RunShopMessageLoop();
  script.join();
  std::printf("first purchase: Buy returned %d\n", run.first);
  std::printf("returning buyer: Buy returned %d\n", run.returning);
  if (!run.failure.empty()) {
    std::fprintf(stderr, "demo_buyer: the scripted buyer failed: %s\n", run.failure.c_str());
    return 4;
  }
  return run.first == 1 && run.returning == 1 ? 0 : 1;
}
