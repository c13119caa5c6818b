#pragma once
// Finding the top-level windows of this process, with bounded waits.
#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace robot {

using std::chrono::milliseconds;

// How long the robot waits for a window unless told otherwise.
constexpr milliseconds kDefaultWait{10000};

// How long a window's thread may take to answer a question (its text) and
// to handle an action (a click, a key).
constexpr milliseconds kAnswerWait{2000};
constexpr milliseconds kHandleWait{5000};

// Class of dialogs and message boxes.
inline constexpr char kDialogClass[] = "#32770";

// Which window to look for; an empty field matches any.
struct WindowMatch {
  std::string caption;
  std::string className;
};

inline WindowMatch MessageBoxWindow(std::string caption = {}) { return {std::move(caption), kDialogClass}; }

// A wait that ran out.
class CRobotTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The window's text, asked of its thread; throws CRobotTimeout when the
// thread does not answer in time.
std::string WindowCaption(HWND window);
std::string WindowClass(HWND window);

// Sends a message to a window of another thread and returns its answer;
// throws CRobotTimeout when the thread does not answer in time (it may be in
// a modal loop that the message itself opened), std::runtime_error when the
// window has gone.
LRESULT SendBounded(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                    milliseconds timeout = kHandleWait);

// Visible top-level windows of this process that match, in z-order.
std::vector<HWND> FindWindows(const WindowMatch& match);

// Waits until a matching window is visible and returns it; throws
// CRobotTimeout after timeout.
HWND WaitForWindow(const WindowMatch& match, milliseconds timeout = kDefaultWait);

// Waits until window no longer exists; false after timeout.
bool WaitUntilGone(HWND window, milliseconds timeout = kDefaultWait);

// Describes a match for messages ("caption \"x\", class \"#32770\"").
std::string Describe(const WindowMatch& match);

}  // namespace robot
