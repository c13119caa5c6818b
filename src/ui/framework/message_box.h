#pragma once
// The framework message box: no owner window (the component's dialogs have
// none either) and the module's name as its caption.
#include <windows.h>

#include <string>

namespace framework {

// Shows text in a modal message box with the given MB_* style and returns the
// id of the button pressed (0 if the box could not be shown).
int FrameworkMessageBox(const std::string& text, UINT type = MB_OK);
// The same box owned by a window (a dialog's validation messages): the owner
// stays disabled while the box is open.
int FrameworkMessageBox(HWND owner, const std::string& text, UINT type = MB_OK);

// The caption every framework message box carries.
std::string FrameworkCaption();

}  // namespace framework
