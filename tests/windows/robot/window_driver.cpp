#include "robot/window_driver.h"

namespace robot {

CWindowDriver CWindowDriver::WaitFor(const WindowMatch& match, milliseconds timeout) {
  return CWindowDriver(WaitForWindow(match, timeout));
}

std::string CWindowDriver::Caption() const { return WindowCaption(window_); }

HWND CWindowDriver::Control(int controlId) const {
  HWND control = GetDlgItem(window_, controlId);
  if (!control)
    throw std::runtime_error("window \"" + Caption() + "\" has no control " + std::to_string(controlId));
  return control;
}

std::string CWindowDriver::ControlText(int controlId) const { return WindowCaption(Control(controlId)); }

void CWindowDriver::Press(int buttonId) const {
  // Posted, so the robot never blocks on the window's thread; the button
  // handle is optional (a message box's OK may be its only control).
  const HWND button = GetDlgItem(window_, buttonId);
  PostMessageA(window_, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool CWindowDriver::PressAndWaitGone(int buttonId, milliseconds timeout) const {
  Press(buttonId);
  return WaitUntilGone(window_, timeout);
}

}  // namespace robot
