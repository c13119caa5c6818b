#include "robot/robot_thread.h"

#include <exception>

#include "robot/window_driver.h"

namespace robot {

CRobotThread::CRobotThread(std::function<void()> script) : thread_([this, script] { Run(script); }) {}

CRobotThread::~CRobotThread() { Finish(); }

std::string CRobotThread::Finish() {
  if (thread_.joinable()) thread_.join();
  return failure_;
}

void CRobotThread::Run(const std::function<void()>& script) {
  try {
    script();
    return;
  } catch (const std::exception& e) {
    failure_ = e.what();
  } catch (...) {
    failure_ = "robot script failed with an unknown exception";
  }
  CloseProcessDialogs();
}

void CloseProcessDialogs() {
  for (HWND window : FindWindows({"", kDialogClass})) {
    // IDCANCEL ends a dialog and any message box that has a Cancel or only
    // an OK button; WM_CLOSE covers the rest.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
}

}  // namespace robot
