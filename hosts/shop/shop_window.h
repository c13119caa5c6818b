#pragma once
// The sample shop's window: the product, its price and a Buy button, the
// way a vendor's program offers its own product for sale. A click on Buy
// calls cartwell.dll's Buy on the window's thread and shows what it returned.
#include <windows.h>

#include <cstdint>
#include <string>

#include "cartwell.h"

inline constexpr char kShopWindowClass[] = "CartwellSampleShop";
inline constexpr char kShopCaption[] = "Cartwell Sample Shop";

// Control ids, for the robot that drives the window in tests and the demo.
inline constexpr int kShopItemText = 101;
inline constexpr int kShopPriceText = 102;
inline constexpr int kShopBuyButton = 103;
inline constexpr int kShopResultText = 104;
inline constexpr int kShopBuyerText = 105;

struct ShopProduct {
  std::string vendor = "DEMO";
  std::string product = "ZORIN";
  std::string item = "Zorin Pro";
  std::int32_t priceCents = 1999;
  std::string extra;
};

class CShopWindow {
 public:
  CShopWindow(ShopProduct product, CartwellBuyFn buy, CartwellGetUserInfoFn getUserInfo);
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

  ShopProduct product_;
  CartwellBuyFn buy_;
  CartwellGetUserInfoFn getUserInfo_;
  HWND window_ = nullptr;
  int lastResult_ = -1;
};

// The thread's message loop, until the quit message; returns its code.
int RunShopMessageLoop();

// The texts the window shows.
std::string ShopPriceText(std::int32_t priceCents);
std::string ShopResultText(int result);
