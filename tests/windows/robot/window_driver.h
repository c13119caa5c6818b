#pragma once
// Drives one dialog or message box of this process from another thread, as a
// user would: types into edits a character at a time, clicks buttons and
// check boxes, picks combo entries, reads texts, states and the focus, and
// saves screenshots. The window's own thread does the work, through
// messages; every wait is bounded (CRobotTimeout).
//
//   auto dialog = robot::CWindowDriver::WaitFor({"Socks Proxy Settings", robot::kDialogClass});
//   dialog.Click(1026);                  // returns once the click is handled
//   dialog.Type(1025, "65536");          // replaces the port, key by key
//   dialog.ClickAsync(IDOK);             // may open a box or end the dialog
//   auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow());
#include <windows.h>

#include <string>
#include <vector>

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
  // Clicks the button as a buyer would (ClickAsync) and waits until the
  // dialog has gone; throws std::runtime_error when it stays open.
  void EndWith(int buttonId, milliseconds timeout = kDefaultWait) const;
  // True while the window is there and shown.
  bool StillOpen() const;

  // A mouse click on a button, check box or radio button (BM_CLICK), which
  // moves the focus to it, toggles an automatic box and notifies the dialog.
  // Click returns once the dialog has handled it: only for clicks that open
  // no modal window. ClickAsync returns at once (OK, Cancel, anything that
  // shows a message box or ends the dialog). Both refuse a control that is
  // hidden or disabled, as a user could not click it.
  void Click(int controlId) const;
  void ClickAsync(int controlId) const;

  // Moves the focus to the control as Tab would (an edit's text selected).
  void Focus(int controlId) const;
  // Focuses the edit and types text one WM_CHAR at a time, replacing what it
  // held; an empty text clears it with Backspace. Refuses a disabled edit.
  void Type(int controlId, const std::string& text) const;
  // The same, typing after the text already there.
  void TypeMore(int controlId, const std::string& text) const;

  // A key pressed while the control has the focus (posted: Escape or Enter
  // may end the dialog).
  void PressKey(int controlId, UINT virtualKey) const;

  // Selects the combo entry with exactly that text and notifies the dialog
  // (CBN_SELCHANGE), as picking it from the list does; throws if absent.
  void PickComboEntry(int controlId, const std::string& text) const;
  std::vector<std::string> ComboEntries(int controlId) const;

  bool IsEnabled(int controlId) const;
  bool IsVisible(int controlId) const;
  bool IsChecked(int controlId) const;
  // Id of the control of this window that has the keyboard focus; 0 when
  // the focus is elsewhere.
  int FocusedControlId() const;

  // Returns once the window's thread has handled everything sent so far and
  // is back in its message loop.
  void Sync() const;

  // Saves the window as it appears on the screen, as a PNG at a Unix path
  // (the build tree as CMake names it), once it has painted, and only a
  // copy taken while the window was in front of everything at its place
  // (checked before and after the copy; taken again otherwise). Throws when
  // the window goes before that. The BMP copy beside it is turned into PNG
  // by ImageMagick's convert.
  void SaveScreenshot(const std::string& pngUnixPath) const;

 private:
  HWND Control(int controlId) const;
  HWND UsableControl(int controlId) const;

  HWND window_;
};

}  // namespace robot
