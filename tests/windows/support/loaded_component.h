#pragma once
// cartwell.dll loaded into the test with LoadLibrary, exports found with
// GetProcAddress: the way hosts call the component. Unloaded on destruction,
// so the next load runs the start-up again.
#include <windows.h>

#include <string>

#include "cartwell.h"

namespace wintest {

class CLoadedComponent {
 public:
  // unixPath: the DLL as the build tree names it (CARTWELL_DLL_PATH).
  explicit CLoadedComponent(const std::string& unixPath);
  ~CLoadedComponent();
  CLoadedComponent(const CLoadedComponent&) = delete;
  CLoadedComponent& operator=(const CLoadedComponent&) = delete;

  HMODULE Module() const { return module_; }

  template <class Fn>
  Fn Export(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  CartwellBuyFn Buy() const { return Export<CartwellBuyFn>("Buy"); }
  CartwellGetUserInfoFn GetUserInfo() const { return Export<CartwellGetUserInfoFn>("GetUserInfo"); }
  CartwellUpdateRegistry12Fn UpdateRegistry12() const {
    return Export<CartwellUpdateRegistry12Fn>("UpdateRegistry12");
  }
  CartwellBBSetProxyFn BBSetProxy() const { return Export<CartwellBBSetProxyFn>("BBSetProxy"); }
  CartwellGetLastPurchaseFn GetLastPurchase() const { return Export<CartwellGetLastPurchaseFn>("GetLastPurchase"); }
  CartwellGetReceiptFn GetReceipt() const { return Export<CartwellGetReceiptFn>("GetReceipt"); }
  CartwellVerifyReceiptFn VerifyReceipt() const { return Export<CartwellVerifyReceiptFn>("VerifyReceipt"); }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace wintest
