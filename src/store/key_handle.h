#pragma once
// Owns one open HKEY and closes it when it goes out of scope.
#include <windows.h>

class CKeyHandle {
 public:
  CKeyHandle() = default;
  ~CKeyHandle() {
    if (key_) RegCloseKey(key_);
  }
  CKeyHandle(const CKeyHandle&) = delete;
  CKeyHandle& operator=(const CKeyHandle&) = delete;

  HKEY get() const { return key_; }
  // For the API calls that hand back a new key.
  HKEY* out() { return &key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};
