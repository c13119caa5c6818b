/*
 * Wraps ANSI window and combo box calls so that callers deal in std::string and int. Texts are
 * read by asking for the length, allocating one char more for the terminator and trimming to the
 * count really copied. SetWindowTextIfDifferent builds on that read to compare before it writes.
 */
#include "framework/controls.h"

namespace framework {

std::string WindowText(HWND window) {
  if (!window) return {};
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  // GetWindowTextLength may overstate (never understate) the length.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int n = GetWindowTextA(window, text.data(), length + 1);
  // n excludes the terminator, so this drops the spare char; a failed read gives 0 and an empty
  // text.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void SetWindowTextIfDifferent(HWND window, const std::string& text) {
  if (!window || WindowText(window) == text) return;
  SetWindowTextA(window, text.c_str());
}

bool IsEditControl(HWND window) {
  char name[16] = {};
  if (!window || !GetClassNameA(window, name, sizeof name)) return false;
  return lstrcmpiA(name, "Edit") == 0;
}

int ComboAddString(HWND combo, const std::string& text) {
  return static_cast<int>(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void ComboResetContent(HWND combo) { SendMessageA(combo, CB_RESETCONTENT, 0, 0); }

int ComboFindExact(HWND combo, const std::string& text) {
  // A start index of -1 searches from the first entry; the whole entry must match, ignoring case.
  const LRESULT found = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(text.c_str()));
  return found == CB_ERR ? -1 : static_cast<int>(found);
}

int ComboGetCurSel(HWND combo) {
  const LRESULT sel = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

bool ComboSetCurSel(HWND combo, int index) {
  const LRESULT sel = SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL answers CB_ERR for -1 although it has cleared the selection, so -1 counts as
  // success.
  return index == -1 || sel != CB_ERR;
}

int ComboGetCount(HWND combo) {
  const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  return n == CB_ERR ? 0 : static_cast<int>(n);
}

std::string ComboGetEntry(HWND combo, int index) {
  const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR || length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const LRESULT n = SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(n == CB_ERR || n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

}  // namespace framework
