/*
 * Runs the shop's single window: it shows the product, calls Buy on a click and reports the
 * outcome, the registered buyer and the stored receipt. The window procedure finds its object
 * through the pointer stored in the window's user data and hands messages to OnMessage, which
 * leads a click to OnBuy. Text reaches the child controls by their ids, so they must exist before
 * any Show method runs. Receipt text is displayed only after the component has verified it.
 */
#include "shop_window.h"

#include <utility>

#include "price_text.h"

namespace {

// Size of the client area, not of the whole window; Create adds the frame around it.
constexpr int kWidth = 420;
constexpr int kHeight = 470;

// For a child window the menu argument carries the control id, which WM_COMMAND and
// SetDlgItemTextA use later.
HWND MakeChild(HWND parent, const char* className, const std::string& text, DWORD style, int id, int x, int y,
               int cx, int cy) {
  HWND child = CreateWindowExA(0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return child;
}

bool RegisterShopClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSA wc{};
  // Registering the same class name twice fails, so a class already present counts as success.
  if (GetClassInfoA(instance, kShopWindowClass, &wc)) return true;
  wc.lpfnWndProc = procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Win32 takes a system colour as a brush when it is given as its index plus one.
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

// The value of the receipt's line "name value", or empty.
std::string ReceiptLine(const std::string& receipt, const std::string& name) {
  // The leading newline ties the match to the start of a line, and the trailing space keeps a
  // longer name from matching. A field on the receipt's very first line is therefore not found.
  const std::string key = "\n" + name + " ";
  const size_t at = receipt.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  // On a last line without a newline, find gives npos; the resulting count is still larger than
  // the rest, and substr cuts it to the end.
  return receipt.substr(from, receipt.find('\n', from) - from);
}

std::string ShopBoughtText(const std::string& receipt) {
  const std::string captured = ReceiptLine(receipt, "captured");  // 2027-01-01T02:30:00Z
  const std::string transaction = ReceiptLine(receipt, "transaction");
  // The length check guarantees that both slices exist: characters 0 to 9 give 2027-01-01, and the
  // five from 11 give 02:30.
  if (captured.size() != 20 || transaction.empty()) return "";
  return "Bought on " + captured.substr(0, 10) + " at " + captured.substr(11, 5) + " UTC (transaction " + transaction +
         ")";
}

// A multiline edit control breaks lines only at a carriage return and line feed pair, so "a\nb"
// becomes "a\r\nb".
std::string ShopReceiptBoxText(const std::string& receipt) {
  std::string out;
  for (char c : receipt) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A missing export stays null here and is not an error: the methods that use these pointers test
// them and leave out the receipt display.
ShopReceiptExports FindReceiptExports(CComponent& component) {
  ShopReceiptExports e;
  e.getLastPurchase =
      reinterpret_cast<CartwellGetLastPurchaseFn>(reinterpret_cast<void*>(component.Find("GetLastPurchase")));
  e.getReceipt = reinterpret_cast<CartwellGetReceiptFn>(reinterpret_cast<void*>(component.Find("GetReceipt")));
  e.verifyReceipt = reinterpret_cast<CartwellVerifyReceiptFn>(reinterpret_cast<void*>(component.Find("VerifyReceipt")));
  return e;
}

// The function pointers point into the loaded DLL, so the component must outlive the window.
CShopWindow::CShopWindow(ShopProduct product, CartwellBuyFn buy, CartwellGetUserInfoFn getUserInfo,
                         ShopReceiptExports receipts)
    : product_(std::move(product)), buy_(buy), getUserInfo_(getUserInfo), receipts_(receipts) {}

CShopWindow::~CShopWindow() {
  // WM_DESTROY clears window_, so a window the user already closed is not destroyed again.
  if (window_ && IsWindow(window_)) DestroyWindow(window_);
}

bool CShopWindow::Create(HINSTANCE instance) {
  if (!RegisterShopClass(instance, WindowProc)) return false;
  RECT frame{0, 0, kWidth, kHeight};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRect(&frame, style, FALSE);
  // AdjustWindowRect moves the left and top edges below zero, hence the differences for width and
  // height. The last argument brings this object to WindowProc in WM_NCCREATE.
  window_ = CreateWindowExA(0, kShopWindowClass, kShopCaption, style, 40, 40, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!window_) return false;
  MakeControls();
  ShowBuyer();
  ShowBought();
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
  MakeChild(window_, "STATIC", "", SS_LEFT, kShopBoughtText, 20, 205, 380, 20);
  MakeChild(window_, "EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER, kShopReceiptBox,
            20, 232, 380, 220);
}

std::string CShopWindow::ValidReceipt() const {
  if (!receipts_.getReceipt || !receipts_.verifyReceipt) return "";
  // The first call, without a buffer, asks for the size including the terminating zero. The second
  // must return that same size; otherwise the receipt is treated as absent.
  const int32_t size = receipts_.getReceipt(product_.vendor.c_str(), product_.product.c_str(), nullptr, 0);
  if (size <= 0) return "";
  std::string buffer(static_cast<size_t>(size), '\0');
  if (receipts_.getReceipt(product_.vendor.c_str(), product_.product.c_str(), buffer.data(), size) != size) return "";
  if (receipts_.verifyReceipt(buffer.data(), size) != 1) return "";
  buffer.pop_back();  // its terminating zero
  return buffer;
}

// At start: a program that was bought says so, from its checked receipt.
void CShopWindow::ShowBought() { SetDlgItemTextA(window_, kShopBoughtText, ShopBoughtText(ValidReceipt()).c_str()); }

// After a Buy: the transaction, and the receipt the component kept.
void CShopWindow::ShowPurchase() {
  int32_t error = 0, cents = 0, receipt = CARTWELL_RECEIPT_NONE;
  uint32_t transaction = 0;
  // When there is no purchase to report, the texts already in the window stay as they are.
  if (!receipts_.getLastPurchase || receipts_.getLastPurchase(&error, &transaction, &cents, &receipt) != 1) return;
  // Transaction 7 at 1999 cents reads "Transaction 7, charged 19.99 USD."; error 5 without a
  // transaction reads just "Error 5."
  std::string text = error == 0
                         ? "Transaction " + std::to_string(transaction) + ", charged " + DollarText(cents) + " USD."
                         : "Error " + std::to_string(error) +
                               (transaction ? " (transaction " + std::to_string(transaction) + ")." : ".");
  if (error == 0 && receipt != CARTWELL_RECEIPT_STORED)
    text += " No receipt was kept (" + std::to_string(receipt) + ").";
  SetDlgItemTextA(window_, kShopBoughtText, text.c_str());
  // A failed purchase empties the box, so an earlier receipt cannot appear to belong to it.
  const std::string kept = error == 0 ? ValidReceipt() : "";
  SetDlgItemTextA(window_, kShopReceiptBox, ShopReceiptBoxText(kept).c_str());
}

void CShopWindow::OnBuy() {
  // The buttons stay enabled during the purchase, as in most hosts: Buy
  // itself refuses a second call while one runs.
  const int32_t result = buy_(product_.vendor.c_str(), product_.product.c_str(), product_.item.c_str(),
                              product_.priceCents, product_.extra.c_str());
  // Kept for the program's exit status. If a click is handled while Buy is still running, the
  // inner call finishes first and the outer result replaces its own.
  lastResult_ = result;
  SetDlgItemTextA(window_, kShopResultText, ShopResultText(result).c_str());
  ShowBuyer();
  ShowPurchase();
}

void CShopWindow::ShowBuyer() {
  char name[256] = {};
  char company[256] = {};
  std::string text = "No buyer information is stored on this computer.";
  // The arrays start zeroed and are one byte longer than the size passed, so even 255 filled bytes
  // end in a zero. An empty name counts as no buyer; an empty company drops the comma.
  if (getUserInfo_ && getUserInfo_(name, 255, company, 255) == 1 && name[0] != '\0')
    text = std::string("Registered to ") + name + (company[0] ? std::string(", ") + company : std::string());
  SetDlgItemTextA(window_, kShopBuyerText, text.c_str());
}

LRESULT CALLBACK CShopWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CShopWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the pointer, and others after WM_DESTROY
  // has cleared it; both get default handling.
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  // CreateWindowExA has not returned yet, but OnMessage already needs the handle for
  // DefWindowProcA.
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
      // Detaching first keeps the window's remaining messages away from an object that may soon be
      // gone.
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
  while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    // GetMessageA returns -1 on failure, which a plain truth test would take for a message.
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
