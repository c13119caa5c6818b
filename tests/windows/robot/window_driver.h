#pragma once
// Drives one dialog or message box of this process from another thread: reads
// its texts and presses its buttons. The window's own thread does the work,
// through messages, as it would for a user.
#include <windows.h>

#include <string>

#include "robot/window_finder.h"

namespace robot {

// Control id of a message box's text.
constexpr int kMessageBoxTextId = 65535;

class CWindowDriver {
 public:
  explicit CWindowDriver(HWND window) : window_(window) {}

  // Waits for a matching window (throws CRobotTimeout).
  static CWindowDriver WaitFor(const WindowMatch& match, milliseconds timeout = kDefaultWait);

  HWND Handle() const { return window_; }
  std::string Caption() const;
  // Text of the child control with that id; throws std::runtime_error when
  // there is no such control.
  std::string ControlText(int controlId) const;
  // For a message box: the message it shows.
  std::string MessageText() const { return ControlText(kMessageBoxTextId); }

  // Clicks the button: WM_COMMAND with its id, as a click would send.
  void Press(int buttonId) const;
  // Presses buttonId and waits until the window has gone; false if it stays.
  bool PressAndWaitGone(int buttonId, milliseconds timeout = kDefaultWait) const;

 private:
  HWND Control(int controlId) const;

  HWND window_;
};

}  // namespace robot
