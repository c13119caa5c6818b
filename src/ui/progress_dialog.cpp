#include "ui/progress_dialog.h"

#include "framework/controls.h"
#include "transaction_phase.h"
#include "transaction_session.h"
#include "ui/resources/resource_ids.h"

using namespace framework;

namespace {

constexpr PhaseDisplay kPhaseDisplays[] = {
    {true, "Connecting to merchant.", true, false},                     // 1
    {true, "Getting first reply from merchant.", true, false},          // 2
    {true, "Getting signed keys.", true, false},                        // 4
    {true, "Sending encrypted credit card information.", true, false},  // 6
    {true, "Getting authorization result.", false, true},               // 7
    {true, "Preparing encrypted data.", true, true},                    // 8
    {true, "Encrypting data.", true, true},                             // 9, 10
    {true, "Finishing transaction.", false, false},                     // 12
};

int StageControl(Stage stage) { return stage == Stage::kSending ? IDC_PROGRESS_SENDING : IDC_PROGRESS_AUTHORIZING; }

// Moves a control to the horizontal middle of the dialog's client area,
// keeping its size and its vertical place.
void CentreHorizontally(HWND dialog, HWND control) {
  RECT client, rect;
  if (!control || !GetClientRect(dialog, &client) || !GetWindowRect(control, &rect)) return;
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  const int width = rect.right - rect.left;
  const int x = (client.right - client.left - width) / 2;
  SetWindowPos(control, nullptr, x, rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

PhaseDisplay DisplayForPhase(int32_t phase) {
  switch (phase) {
    case kPhaseSendRequest: return kPhaseDisplays[0];
    case kPhaseFirstReply: return kPhaseDisplays[1];
    case kPhaseKeyMessage: return kPhaseDisplays[2];
    case kPhaseCardData: return kPhaseDisplays[3];
    case kPhaseResult: return kPhaseDisplays[4];
    case kPhaseCardHeader: return kPhaseDisplays[5];
    case kPhaseFullBlocks:
    case kPhaseLastBlock: return kPhaseDisplays[6];
    case kPhaseFinished: return kPhaseDisplays[7];
    default: return {false, nullptr, false, false};
  }
}

CProgressDlg::CProgressDlg(HWND parent) : CDialog(IDD_PROGRESS, parent) {}

// The window goes while this object is whole, so its handlers free the
// stage bitmaps before the members do.
CProgressDlg::~CProgressDlg() { DestroyWindow(); }

void CProgressDlg::End(int result) {
  // A timer left running would go on ticking behind the driver's message
  // box, which dispatches the hidden dialog's messages too.
  StopTimer();
  EndDialog(result);
}

HBITMAP CProgressDlg::StageImage(Stage stage) const {
  HWND control = GetDlgItem(StageControl(stage));
  return control ? reinterpret_cast<HBITMAP>(SendMessageA(control, STM_GETIMAGE, IMAGE_BITMAP, 0)) : nullptr;
}

bool CProgressDlg::IsLit(Stage stage) const {
  HBITMAP lit = bitmaps_.Get(stage, true);
  return lit && StageImage(stage) == lit;
}

void CProgressDlg::DoDataExchange(CDataExchange& dx) {
  dx.PrepareCtrl(IDC_PROGRESS_SENDING);
  dx.PrepareCtrl(IDC_PROGRESS_AUTHORIZING);
  DDX_Text(dx, IDC_PROGRESS_STATUS, statusText);
}

BOOL CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  bitmaps_.Load();
  ShowStage(Stage::kSending, false);
  ShowStage(Stage::kAuthorizing, false);
  // Centred once they show their bitmaps, which size them.
  CentreHorizontally(GetSafeHwnd(), GetDlgItem(IDC_PROGRESS_SENDING));
  CentreHorizontally(GetSafeHwnd(), GetDlgItem(IDC_PROGRESS_AUTHORIZING));
  return TRUE;
}

void CProgressDlg::OnShowWindow(bool show, UINT) {
  if (!show) {
    StopTimer();
    return;
  }
  SetDlgItemText(IDC_PROGRESS_STATUS, kProgressFirstStatus);
  StartTimer();
}

void CProgressDlg::OnTimer(UINT_PTR timerId) {
  if (timerId != kProgressTimerId) return;
  if (IsEnded()) {
    StopTimer();
    return;
  }
  ShowPhase(GetTransactionPhase());
}

// Cancel only aborts the connection; the session ends at its next test with
// 10011. Once the card data has been sent (waiting for the result) the
// server may already have authorized the charge while the buyer reads
// "Transaction Cancelled."; protocol 1 has no way to take it back.
void CProgressDlg::OnCancel() {
  try {
    if (session) session->CancelTransaction();
  } catch (...) {
    // The dialog ends all the same: the buyer asked for it.
  }
  End(IDCANCEL);
}

bool CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == WM_DESTROY) {
    StopTimer();
    ReleaseImages();
    return false;
  }
  return CDialog::OnMessage(message, wParam, lParam, result);
}

void CProgressDlg::ShowPhase(int32_t phase) {
  const PhaseDisplay shown = DisplayForPhase(phase);
  if (shown.known) SetDlgItemText(IDC_PROGRESS_STATUS, shown.status);
  ShowStage(Stage::kSending, shown.sendingLit);
  ShowStage(Stage::kAuthorizing, shown.authorizingLit);
}

// Only the dialog's own bitmaps go onto the controls, and only when the
// image changes. Anything else a control hands back (an image it made
// itself) is deleted, so at most the four bitmaps are ever alive.
void CProgressDlg::ShowStage(Stage stage, bool lit) {
  HWND control = GetDlgItem(StageControl(stage));
  HBITMAP wanted = bitmaps_.Get(stage, lit);
  if (!control || StageImage(stage) == wanted) return;
  auto previous = reinterpret_cast<HBITMAP>(
      SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(wanted)));
  if (previous && !bitmaps_.Owns(previous)) DeleteObject(previous);
}

void CProgressDlg::ReleaseImages() {
  for (Stage stage : {Stage::kSending, Stage::kAuthorizing}) {
    HWND control = GetDlgItem(StageControl(stage));
    if (!control) continue;
    auto previous = reinterpret_cast<HBITMAP>(SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, 0));
    if (previous && !bitmaps_.Owns(previous)) DeleteObject(previous);
  }
  bitmaps_.Free();
}

void CProgressDlg::StartTimer() {
  if (timerRunning_ || !GetSafeHwnd()) return;
  timerRunning_ = SetTimer(GetSafeHwnd(), kProgressTimerId, kProgressTimerInterval, nullptr) != 0;
}

void CProgressDlg::StopTimer() {
  if (!timerRunning_) return;
  if (GetSafeHwnd()) KillTimer(GetSafeHwnd(), kProgressTimerId);
  timerRunning_ = false;
}
