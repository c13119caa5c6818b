/*
 * Shows modal message boxes titled with the module's file name; the overload without a window
 * passes a null owner to the other.
 */
#include "framework/message_box.h"

#include "framework/module_name.h"

namespace framework {

std::string FrameworkCaption() { return ModuleName(); }

int FrameworkMessageBox(const std::string& text, UINT type) { return FrameworkMessageBox(nullptr, text, type); }

int FrameworkMessageBox(HWND owner, const std::string& text, UINT type) {
  const std::string caption = FrameworkCaption();
  return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

}  // namespace framework
