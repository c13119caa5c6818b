#pragma once
// The transaction progress dialog: modeless, shown by the purchase driver
// while the transaction session runs. A 200 ms timer reads the session's
// current phase and shows its status text and which of the two stages is
// lit; Cancel (the button, Escape, the close box) cancels the session.
//
// The dialog keeps the wait cursor on for its whole life and owns its four
// stage bitmaps, loaded once per window and freed when the window goes.
#include <cstdint>
#include <string>

#include "framework/dialog.h"
#include "framework/wait_cursor.h"
#include "ui/stage_bitmaps.h"

class CTransactionSession;

inline constexpr UINT_PTR kProgressTimerId = 1000;
inline constexpr UINT kProgressTimerInterval = 200;  // milliseconds
inline constexpr char kProgressFirstStatus[] = "Connecting to Server";

// What the dialog shows for a phase. A phase without a row keeps the
// status text (known false) and shows both stages unlit.
struct PhaseDisplay {
  bool known;
  const char* status;
  bool sendingLit;
  bool authorizingLit;
};
PhaseDisplay DisplayForPhase(int32_t phase);

class CProgressDlg : public framework::CDialog {
 public:
  explicit CProgressDlg(HWND parent = nullptr);
  ~CProgressDlg() override;

  // Cancel's target; not owned. Set before the window is made.
  CTransactionSession* session = nullptr;
  // Exchanged with the status control; empty at construction.
  std::string statusText;

  // Ends the dialog with result: the timer stops and the window hides.
  // Ending it again does nothing.
  void End(int result);

  // The bitmap an image control shows, and whether it is the lit form (for
  // the dialog's own checks and its tests).
  HBITMAP StageImage(Stage stage) const;
  bool IsLit(Stage stage) const;
  HBITMAP StageBitmap(Stage stage, bool lit) const { return bitmaps_.Get(stage, lit); }

 protected:
  void DoDataExchange(framework::CDataExchange& dx) override;
  BOOL OnInitDialog() override;
  void OnShowWindow(bool show, UINT status) override;
  void OnTimer(UINT_PTR timerId) override;
  void OnCancel() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  void ShowPhase(int32_t phase);
  void ShowStage(Stage stage, bool lit);
  void StartTimer();
  void StopTimer();
  void ReleaseImages();

  framework::CWaitCursor waitCursor_;
  CStageBitmaps bitmaps_;
  bool timerRunning_ = false;
};
