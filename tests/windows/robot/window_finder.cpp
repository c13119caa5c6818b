/*
 * Finds this process's visible top-level windows by caption and class, and exchanges messages with
 * them under a time limit. Waiting is done by polling: WaitForWindow repeats FindWindows, which
 * filters the windows EnumWindows reports, and WaitUntilGone repeats IsWindow. Reading a caption
 * needs an answer from the window's thread, so a search by caption can itself fail with
 * CRobotTimeout.
 */
#include "robot/window_finder.h"

#include <thread>

namespace robot {
namespace {

constexpr milliseconds kPollInterval{20};

// EnumWindows passes a single value to its callback, so the criteria and the result list travel
// together behind one pointer.
struct Search {
  const WindowMatch* match;
  std::vector<HWND> found;
};

// The order matters: process, visibility and class are checked without asking the window's thread.
// The caption comes last because it may cost up to kAnswerWait, and windows of other processes are
// never asked for it.
bool Matches(HWND window, const WindowMatch& match) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return false;
  if (!match.className.empty() && WindowClass(window) != match.className) return false;
  return match.caption.empty() || WindowCaption(window) == match.caption;
}

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (Matches(window, *search->match)) search->found.push_back(window);
  // TRUE keeps the enumeration going, so all matches are collected.
  return TRUE;
}

}  // namespace

std::string WindowCaption(HWND window) {
  // A longer text is cut to 1023 characters and the terminator.
  char text[1024] = {};
  // The owning thread answers WM_GETTEXT. GetWindowText would wait for it
  // without limit, so a thread of this process that stops pumping would
  // hang the robot.
  if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                          static_cast<UINT>(kAnswerWait.count()), nullptr))
    return text;
  // Any other failure: the window went away meanwhile, and has no text.
  if (GetLastError() != ERROR_TIMEOUT) return {};
  throw CRobotTimeout("a window of class \"" + WindowClass(window) + "\" did not answer within " +
                      std::to_string(kAnswerWait.count()) + " ms");
}

LRESULT SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, milliseconds timeout) {
  DWORD_PTR result = 0;
  // Clears an ERROR_TIMEOUT left by an earlier call, which would make a vanished window look like
  // a slow one.
  SetLastError(0);
  if (SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, static_cast<UINT>(timeout.count()), &result))
    return static_cast<LRESULT>(result);
  if (GetLastError() == ERROR_TIMEOUT)
    throw CRobotTimeout("a window of class \"" + WindowClass(window) + "\" did not answer message " +
                        std::to_string(message) + " within " + std::to_string(timeout.count()) + " ms");
  throw std::runtime_error("message " + std::to_string(message) + " could not be sent (the window has gone?)");
}

std::string WindowClass(HWND window) {
  char name[256] = {};
  const int n = GetClassNameA(window, name, sizeof name);
  // A failed call gives length 0 and so an empty name, which lets the error messages above use
  // this for a window that has gone.
  return std::string(name, n > 0 ? n : 0);
}

std::vector<HWND> FindWindows(const WindowMatch& match) {
  Search search{&match, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForWindow(const WindowMatch& match, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto found = FindWindows(match);
    // With several matches the topmost one wins.
    if (!found.empty()) return found.front();
    // Checked after the search, so even a timeout of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline)
      throw CRobotTimeout("no window with " + Describe(match) + " appeared within " +
                          std::to_string(timeout.count()) + " ms");
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool WaitUntilGone(HWND window, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsWindow(window)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// An empty field is left out: {"Busy window", ""} gives caption "Busy window" with no comma or
// class.
std::string Describe(const WindowMatch& match) {
  std::string text;
  if (!match.caption.empty()) text += "caption \"" + match.caption + "\"";
  if (!match.className.empty()) text += std::string(text.empty() ? "" : ", ") + "class \"" + match.className + "\"";
  return text.empty() ? "any caption or class" : text;
}

}  // namespace robot
