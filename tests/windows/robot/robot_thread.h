#pragma once
// Runs a robot script on a helper thread while the test's own thread is busy
// in the modal window that the script answers.
//
//   robot::CRobotThread robot([&] {
//     auto box = robot::CWindowDriver::WaitFor(robot::MessageBoxWindow());
//     text = box.MessageText();
//     box.Press(IDOK);
//   });
//   framework::FrameworkMessageBox("Keep going?", MB_YESNO);  // returns once answered
//   EXPECT_EQ(robot.Finish(), "");   // the script's failure, if any
#include <functional>
#include <string>
#include <thread>

namespace robot {

class CRobotThread {
 public:
  explicit CRobotThread(std::function<void()> script);
  // Joins the thread (Finish() if not called yet).
  ~CRobotThread();
  CRobotThread(const CRobotThread&) = delete;
  CRobotThread& operator=(const CRobotThread&) = delete;

  // Waits for the script to end and returns its failure message, empty when
  // it succeeded. Every wait inside a script is bounded, so this returns.
  std::string Finish();

 private:
  void Run(const std::function<void()>& script);

  std::string failure_;
  std::thread thread_;
};

// The way out when a script fails: closes every dialog of this process so
// the thread under test is not left waiting in a modal loop.
void CloseProcessDialogs();

}  // namespace robot
