#pragma once
// Small helpers over standard controls, used by the dialogs and the data
// exchange. They take control handles, so they work on any window.
#include <windows.h>

#include <string>
#include <vector>

namespace framework {

// The whole text of a window or control (empty for a null handle).
std::string WindowText(HWND window);

// Writes text only when it differs from what the control shows: setting an
// edit's text raises a change notice even when nothing changes, and handlers
// that react to changes must not see echoes of their own writes.
void SetWindowTextIfDifferent(HWND window, const std::string& text);

// True for an edit control (by class).
bool IsEditControl(HWND window);

// Combo and list helpers. Indices are 0-based; -1 means no entry.
int ComboAddString(HWND combo, const std::string& text);
void ComboResetContent(HWND combo);
int ComboFindExact(HWND combo, const std::string& text);
int ComboGetCurSel(HWND combo);
// Selects index (or nothing for -1); returns false when index is not an entry.
bool ComboSetCurSel(HWND combo, int index);
int ComboGetCount(HWND combo);
std::string ComboGetEntry(HWND combo, int index);

}  // namespace framework
