/*
 * Builds the shop window and runs purchases from it. Create registers the class, makes the window
 * and its controls, and hands the object's pointer through window creation so that WindowProc can
 * route messages to OnMessage. A click on Buy leads to OnBuy, which stores the result and
 * refreshes both text lines; destroying the window detaches the object and ends
 * RunShopMessageLoop.
 */
#include "shop_window.h"

#include <utility>

#include "price_text.h"

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 230;

HWND MakeChild(HWND parent, const char* className, const std::string& text, DWORD style, int id, int x, int y,
               int cx, int cy) {
  HWND child = CreateWindowExA(0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return child;
}

bool RegisterShopClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSA wc{};
  // Registering the same class name twice fails, so a class that already exists counts as success.
  if (GetClassInfoA(instance, kShopWindowClass, &wc)) return true;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour used as a class brush is given as its index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kShopWindowClass;
  return RegisterClassA(&wc) != 0;
}

}  // namespace

std::string ShopPriceText(std::int32_t priceCents) { return "Price: " + DollarText(priceCents) + " USD"; }

std::string ShopResultText(int result) {
  return result == 1 ? "Thank you! The purchase was authorized (Buy returned 1)."
                     : "Nothing was bought (Buy returned " + std::to_string(result) + ").";
}

CShopWindow::CShopWindow(ShopProduct product, CartwellBuyFn buy, CartwellGetUserInfoFn getUserInfo)
    : product_(std::move(product)), buy_(buy), getUserInfo_(getUserInfo) {}

CShopWindow::~CShopWindow() {
  // DestroyWindow sends WM_DESTROY to this object before it returns, so the members must still be
  // alive here.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

bool CShopWindow::Create(HINSTANCE instance) {
  if (!RegisterShopClass(instance, WindowProc)) return false;
  // The constants give the client area; AdjustWindowRect moves left and top below zero, hence the
  // differences used as the window's size.
  RECT frame{0, 0, kWidth, kHeight};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRect(&frame, style, FALSE);
  window_ = CreateWindowExA(0, kShopWindowClass, kShopCaption, style, 40, 40, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!window_) return false;
  MakeControls();
  // Must follow MakeControls, since it writes into the buyer text control.
  ShowBuyer();
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  return true;
}

void CShopWindow::MakeControls() {
  MakeChild(window_, "STATIC", product_.item, SS_LEFT, kShopItemText, 20, 20, 380, 20);
  MakeChild(window_, "STATIC", ShopPriceText(product_.priceCents), SS_LEFT, kShopPriceText, 20, 50, 380, 20);
  MakeChild(window_, "BUTTON", "Buy", BS_DEFPUSHBUTTON | WS_TABSTOP, kShopBuyButton, 20, 85, 100, 28);
  MakeChild(window_, "STATIC", "", SS_LEFT, kShopResultText, 20, 130, 380, 40);
  MakeChild(window_, "STATIC", "", SS_LEFT, kShopBuyerText, 20, 180, 380, 20);
}

void CShopWindow::OnBuy() {
  // The buttons stay enabled during the purchase, as in most hosts: Buy
  // itself refuses a second call while one runs.
  const int32_t result = buy_(product_.vendor.c_str(), product_.product.c_str(), product_.item.c_str(),
                              product_.priceCents, product_.extra.c_str());
  // Stored before the display is updated: Buy dispatches messages while it runs, so the window may
  // already be closed, and main still reads this value.
  lastResult_ = result;
  SetDlgItemTextA(window_, kShopResultText, ShopResultText(result).c_str());
  ShowBuyer();
}

void CShopWindow::ShowBuyer() {
  char name[256] = {};
  char company[256] = {};
  std::string text = "No buyer information is stored on this computer.";
  // Capacity 255 leaves the 256th byte for the terminator. A result of 1 with an empty name means
  // that no buyer is stored yet.
  if (getUserInfo_ && getUserInfo_(name, 255, company, 255) == 1 && name[0] != '\0')
    text = std::string("Registered to ") + name + (company[0] ? std::string(", ") + company : std::string());
  SetDlgItemTextA(window_, kShopBuyerText, text.c_str());
}

LRESULT CALLBACK CShopWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE and after WM_DESTROY; those get the default
  // handling.
  auto* self = reinterpret_cast<CShopWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  // CreateWindowExA has not returned yet, but OnMessage already needs window_ for DefWindowProcA.
  if (message == WM_NCCREATE) self->window_ = window;
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CShopWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kShopBuyButton && HIWORD(wParam) == BN_CLICKED) {
        OnBuy();
        return 0;
      }
      break;
    case WM_DESTROY:
      // Later messages to this handle no longer reach the object, and the null window_ tells the
      // destructor that nothing is left to destroy.
      SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window_, message, wParam, lParam);
}

int RunShopMessageLoop() {
  MSG message;
  BOOL got;
  // GetMessageA gives 0 for the quit message but -1 for an error, so the result cannot be tested
  // as a plain boolean.
  while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
