#pragma once
// Tells which stage image a bitmap shows by its pixels, against the test's
// own copies of the four bitmap resources: a handle comparison would trust
// the dialog's own bookkeeping.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/resources/resource_ids.h"

namespace stagetest {

enum class Form { kNone, kSendingLit, kSendingUnlit, kAuthorizingLit, kAuthorizingUnlit, kOther };

// The bitmap's pixels as 32-bit values, top row first; empty for no bitmap.
inline std::vector<uint32_t> Pixels(HBITMAP bitmap) {
  BITMAP info{};
  if (!bitmap || !GetObjectA(bitmap, sizeof info, &info)) return {};
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = info.bmWidth;
  header.bmiHeader.biHeight = -info.bmHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(info.bmWidth) * info.bmHeight);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, info.bmHeight, pixels.data(), &header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (rows != info.bmHeight) return {};
  return pixels;
}

class CReferenceImages {
 public:
  // module: where the resources are (this test program, or the DLL).
  explicit CReferenceImages(HMODULE module = GetModuleHandleA(nullptr)) {
    const int ids[4] = {IDB_SENDING_LIT, IDB_SENDING_UNLIT, IDB_AUTHORIZING_LIT, IDB_AUTHORIZING_UNLIT};
    for (int i = 0; i < 4; ++i) {
      HBITMAP b = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(ids[i]), IMAGE_BITMAP, 0, 0, 0));
      pixels_[i] = Pixels(b);
      size_[i] = Size(b);
      if (b) DeleteObject(b);
    }
  }
  bool Loaded() const {
    for (const auto& p : pixels_)
      if (p.empty()) return false;
    return true;
  }
  SIZE SizeOf(int i) const { return size_[i]; }
  const std::vector<uint32_t>& PixelsOf(int i) const { return pixels_[i]; }

  Form Classify(HBITMAP bitmap) const {
    if (!bitmap) return Form::kNone;
    const std::vector<uint32_t> p = Pixels(bitmap);
    const Form forms[4] = {Form::kSendingLit, Form::kSendingUnlit, Form::kAuthorizingLit, Form::kAuthorizingUnlit};
    for (int i = 0; i < 4; ++i)
      if (!p.empty() && p == pixels_[i]) return forms[i];
    return Form::kOther;
  }

 private:
  static SIZE Size(HBITMAP b) {
    BITMAP info{};
    if (!b || !GetObjectA(b, sizeof info, &info)) return {0, 0};
    return {info.bmWidth, info.bmHeight};
  }
  std::vector<uint32_t> pixels_[4];
  SIZE size_[4] = {};
};

}  // namespace stagetest
