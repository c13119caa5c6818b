// shop.exe: the sample GUI host. A window offers one product; its Buy button
// runs cartwell.dll's Buy and shows the result.
//   shop                                   Zorin Pro by DEMO for 19.99
//   shop VENDOR PRODUCT ITEM PRICE [EXTRA] another product (PRICE in cents)
// Bad arguments exit with 2, a missing component with 3, after a message box.
#include <windows.h>

#include <string>
#include <vector>

#include "component.h"
#include "price_text.h"
#include "shop_window.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kComponentError = 3;

constexpr char kUsage[] =
    "usage: shop [VENDOR PRODUCT ITEM PRICE [EXTRA]]\n"
    "PRICE is the price in cents, a whole number.";

int Fail(const std::string& text, int status) {
  MessageBoxA(nullptr, text.c_str(), kShopCaption, MB_OK | MB_ICONERROR);
  return status;
}

bool ParseProduct(const std::vector<std::string>& args, ShopProduct& product) {
  if (args.empty()) return true;
  if (args.size() != 4 && args.size() != 5) return false;
  if (!ParsePrice(args[3], product.priceCents)) return false;
  product.vendor = args[0];
  product.product = args[1];
  product.item = args[2];
  if (args.size() == 5) product.extra = args[4];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ShopProduct product;
  if (!ParseProduct(std::vector<std::string>(argv + 1, argv + argc), product)) return Fail(kUsage, kUsageError);
  CComponent component;
  if (!component.Loaded()) return Fail(component.Error(), kComponentError);
  auto buy = reinterpret_cast<CartwellBuyFn>(reinterpret_cast<void*>(component.Find("Buy")));
  auto getUserInfo = reinterpret_cast<CartwellGetUserInfoFn>(reinterpret_cast<void*>(component.Find("GetUserInfo")));
  if (!buy || !getUserInfo) return Fail(component.Error(), kComponentError);
  CShopWindow window(product, buy, getUserInfo, FindReceiptExports(component));
  if (!window.Create(GetModuleHandleA(nullptr))) return Fail("The shop window could not be made.", 1);
  RunShopMessageLoop();
  // The last result, so a script can tell what the buyer did.
  return window.LastResult() == 1 ? 0 : 1;
}
