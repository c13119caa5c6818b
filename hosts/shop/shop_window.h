#pragma once
// The sample shop's window: the product, its price and a Buy button, the
// way a vendor's program offers its own product for sale. A click on Buy
// calls cartwell.dll's Buy on the window's thread and shows what it returned.
#include <windows.h>

#include <cstdint>
#include <string>

#include "cartwell.h"
#include "component.h"

inline constexpr char kShopWindowClass[] = "CartwellSampleShop";
inline constexpr char kShopCaption[] = "Cartwell Sample Shop";

// Control ids, for the robot that drives the window in tests and the demo.
inline constexpr int kShopItemText = 101;
inline constexpr int kShopPriceText = 102;
inline constexpr int kShopBuyButton = 103;
inline constexpr int kShopResultText = 104;
inline constexpr int kShopBuyerText = 105;
inline constexpr int kShopBoughtText = 106;  // "Bought on ... (transaction N)" from a valid stored receipt
inline constexpr int kShopReceiptBox = 107;  // the receipt of the purchase just made

struct ShopProduct {
  std::string vendor = "DEMO";
  std::string product = "ZORIN";
  std::string item = "Zorin Pro";
  std::int32_t priceCents = 1999;
  std::string extra;
};

// The exports of receipts; each may be null (a component without them).
struct ShopReceiptExports {
  CartwellGetLastPurchaseFn getLastPurchase = nullptr;
  CartwellGetReceiptFn getReceipt = nullptr;
  CartwellVerifyReceiptFn verifyReceipt = nullptr;
};

// The receipt exports of a loaded component; each is optional (null): an
// older component sells without them.
ShopReceiptExports FindReceiptExports(CComponent& component);

class CShopWindow {
 public:
  CShopWindow(ShopProduct product, CartwellBuyFn buy, CartwellGetUserInfoFn getUserInfo,
              ShopReceiptExports receipts = {});
  ~CShopWindow();
  CShopWindow(const CShopWindow&) = delete;
  CShopWindow& operator=(const CShopWindow&) = delete;

  // Makes and shows the window; false when it could not be made. Closing it
  // posts the quit message that ends RunShopMessageLoop.
  bool Create(HINSTANCE instance);
  HWND Handle() const { return window_; }
  // What the last Buy returned; -1 before the first.
  int LastResult() const { return lastResult_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void MakeControls();
  void OnBuy();
  void ShowBuyer();
  // The product's stored receipt when it verifies, else empty.
  std::string ValidReceipt() const;
  void ShowBought();
  void ShowPurchase();

  ShopProduct product_;
  CartwellBuyFn buy_;
  CartwellGetUserInfoFn getUserInfo_;
  ShopReceiptExports receipts_;
  HWND window_ = nullptr;
  int lastResult_ = -1;
};

// The thread's message loop, until the quit message; returns its code.
int RunShopMessageLoop();

// The texts the window shows.
std::string ShopPriceText(std::int32_t priceCents);
std::string ShopResultText(int result);
// "Bought on 2027-01-01 at 02:30 UTC (transaction 42)" from a receipt's
// captured and transaction lines; empty when it lacks them.
std::string ShopBoughtText(const std::string& receipt);
// A receipt for an edit control: its line ends as CR LF.
std::string ShopReceiptBoxText(const std::string& receipt);
