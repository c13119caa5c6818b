// The transaction progress dialog on the test's own thread: its template,
// what each phase shows, its timer, its keys, and the objects it keeps.
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "framework/dialog.h"
#include "framework/wait_cursor.h"
#include "transaction_phase.h"
#include "ui/object_counts.h"
#include "ui/resources/resource_ids.h"
#include "ui/stage_images.h"
#include "winsock_layer.h"

namespace {

using stagetest::Form;

constexpr int kStatus = IDC_PROGRESS_STATUS;

// The dialog made and shown as the driver does, at phase 0.
class ProgressDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The phase lives outside the dialog and survives it, so it is reset before the dialog is
    // created and again in TearDown; otherwise one test's phase would show up in the next.
    SetTransactionPhase(kPhaseSetUp);
    ASSERT_TRUE(references.Loaded());
    ASSERT_TRUE(dialog.Create());
    dialog.ShowWindow(SW_SHOW);
  }
  void TearDown() override { SetTransactionPhase(kPhaseSetUp); }

  HWND Window() const { return dialog.GetSafeHwnd(); }
  std::string Status() const { return dialog.GetDlgItemText(kStatus); }
  // Judges the bitmap that is actually on the control against reference pictures, independently of
  // what the dialog says about itself through IsLit.
  Form Shown(Stage stage) const { return references.Classify(dialog.StageImage(stage)); }
  void Tick(int32_t phase) {
    SetTransactionPhase(phase);
    // Sending the timer message runs the dialog's handler before this call returns, so a test can
    // look at the result at once without waiting for the real interval.
    SendMessageA(Window(), WM_TIMER, kProgressTimerId, 0);
  }
  // Dispatches the thread's messages for a while (the timer's among them).
  static void PumpFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      // The queue is emptied on each round, since timer messages are produced only when nothing
      // else is waiting. Messages go straight to their windows here, without the dialog keyboard
      // filter that the Escape test installs.
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      // Keeps the loop from using a whole processor while it waits; the span can be overrun by
      // about this much.
      Sleep(10);
    }
  }

  stagetest::CReferenceImages references;
  CProgressDlg dialog;
};

RECT ClientRectOf(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // A RECT is laid out as two points, so its corners are converted from screen to dialog
  // coordinates in a single call.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(ProgressDialog, OpensAtTheTopLeftWithAnEmptyTitleAndBothStagesUnlit) {
  RECT frame;
  ASSERT_TRUE(GetWindowRect(Window(), &frame));
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  EXPECT_EQ(GetWindowTextLengthA(Window()), 0);
  EXPECT_TRUE(GetWindowLongA(Window(), GWL_STYLE) & WS_SYSMENU);
  // The status from creation, which no row of the phase table uses. Later tests rely on that:
  // while this text stands, no tick has changed the status.
  EXPECT_EQ(Status(), "Connecting to Server");
  EXPECT_EQ(Shown(Stage::kSending), Form::kSendingUnlit);
  EXPECT_EQ(Shown(Stage::kAuthorizing), Form::kAuthorizingUnlit);
  EXPECT_EQ(dialog.GetDlgItemText(IDCANCEL), "Cancel");
}

TEST_F(ProgressDialog, ImagesAndCancelAreCentredAcrossTheDialog) {
  RECT client;
  GetClientRect(Window(), &client);
  for (int id : {IDC_PROGRESS_SENDING, IDC_PROGRESS_AUTHORIZING, IDCANCEL}) {
    RECT r = ClientRectOf(Window(), dialog.GetDlgItem(id));
    const int leftGap = r.left, rightGap = client.right - r.right;
    // An odd remainder cannot be split evenly: a 150 pixel image in a client area 301 wide leaves
    // 75 and 76.
    EXPECT_LE(std::abs(leftGap - rightGap), 1) << "control " << id << ": " << leftGap << " / " << rightGap;
  }
  for (int id : {IDC_PROGRESS_SENDING, IDC_PROGRESS_AUTHORIZING}) {
    RECT r = ClientRectOf(Window(), dialog.GetDlgItem(id));
    EXPECT_EQ(r.right - r.left, 150) << id;  // the bitmap at its own size
    EXPECT_EQ(r.bottom - r.top, 50) << id;
  }
  // Top to bottom: sending, authorizing, status, Cancel.
  const int order[] = {IDC_PROGRESS_SENDING, IDC_PROGRESS_AUTHORIZING, kStatus, IDCANCEL};
  // Each control is compared with the one above it. A rectangle's bottom lies just past its last
  // row, so controls that touch are still in order.
  for (int i = 1; i < 4; ++i) {
    EXPECT_LE(ClientRectOf(Window(), dialog.GetDlgItem(order[i - 1])).bottom,
              ClientRectOf(Window(), dialog.GetDlgItem(order[i])).top);
  }
}

// What one tick at a given phase must leave on the dialog: the status text and the picture on
// either stage.
struct PhaseRow {
  int32_t phase;
  const char* status;  // null: the status before stays
  Form sending;
  Form authorizing;
};

// Both stages are lit together in phases 8 to 10. Phases without a text of their own, including -1
// and 13 beyond the ends, must leave the status alone yet still turn both stages unlit, so a stage
// does not stay lit from an earlier phase.
constexpr PhaseRow kRows[] = {
    {1, "Connecting to merchant.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {2, "Getting first reply from merchant.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {4, "Getting signed keys.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {6, "Sending encrypted credit card information.", Form::kSendingLit, Form::kAuthorizingUnlit},
    {7, "Getting authorization result.", Form::kSendingUnlit, Form::kAuthorizingLit},
    {8, "Preparing encrypted data.", Form::kSendingLit, Form::kAuthorizingLit},
    {9, "Encrypting data.", Form::kSendingLit, Form::kAuthorizingLit},
    {10, "Encrypting data.", Form::kSendingLit, Form::kAuthorizingLit},
    {12, "Finishing transaction.", Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {0, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {3, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {5, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {11, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {13, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
    {-1, nullptr, Form::kSendingUnlit, Form::kAuthorizingUnlit},
};

TEST_F(ProgressDialog, EachPhaseShowsItsStatusAndLitStages) {
  for (const PhaseRow& row : kRows) {
    // From a state that differs in text and in both images.
    Tick(8);
    // Phase 8 has just lit both stages and set "Preparing encrypted data.", so a change has
    // something to show against. For phase 3 that text must remain while both images go unlit.
    Tick(row.phase);
    const std::string expected = row.status ? row.status : "Preparing encrypted data.";
    EXPECT_EQ(Status(), expected) << "phase " << row.phase;
    EXPECT_EQ(Shown(Stage::kSending), row.sending) << "phase " << row.phase;
    EXPECT_EQ(Shown(Stage::kAuthorizing), row.authorizing) << "phase " << row.phase;
    // The dialog's own record of the sending stage has to agree with the picture on the control.
    EXPECT_EQ(dialog.IsLit(Stage::kSending), row.sending == Form::kSendingLit) << "phase " << row.phase;
  }
}

TEST_F(ProgressDialog, ItsOwnTimerShowsThePhaseAfterTheFirstStatus) {
  // No message is sent by hand here: the new phase can reach the dialog only through the timer it
  // started itself.
  SetTransactionPhase(kPhaseResult);
  EXPECT_EQ(Status(), "Connecting to Server");  // until the first tick
  // Three seconds is an upper limit; the loop leaves as soon as the text changes, so a working
  // timer does not cost the full time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (Status() == "Connecting to Server" && std::chrono::steady_clock::now() < end) PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(Status(), "Getting authorization result.");
  EXPECT_EQ(Shown(Stage::kAuthorizing), Form::kAuthorizingLit);
}

// The message box after a failure dispatches the hidden dialog's messages:
// an ended dialog must not tick, nor start ticking again when hidden.
TEST_F(ProgressDialog, AnEndedDialogStopsTicking) {
  dialog.End(0);
  // Ending hides the window but does not destroy it, so its handle stays valid for the timer
  // checks that follow.
  EXPECT_FALSE(IsWindowVisible(Window()));
  // KillTimer succeeds only for a timer that exists, so failure is the wanted answer.
  EXPECT_FALSE(KillTimer(Window(), kProgressTimerId)) << "the timer outlived the end";
  // With this phase set, a single stray tick would replace the status and light the authorizing
  // stage, which makes the unchanged text below meaningful.
  SetTransactionPhase(kPhaseResult);
  PumpFor(std::chrono::milliseconds(700));
  EXPECT_EQ(Status(), "Connecting to Server");
  dialog.ShowWindow(SW_HIDE);
  EXPECT_FALSE(KillTimer(Window(), kProgressTimerId)) << "hiding started the timer again";
  PumpFor(std::chrono::milliseconds(700));
  EXPECT_EQ(Status(), "Connecting to Server");
  EXPECT_EQ(Shown(Stage::kAuthorizing), Form::kAuthorizingUnlit);
}

TEST_F(ProgressDialog, EndingAgainKeepsTheFirstResult) {
  // The two calls pass different values, so the result shows which of them was kept.
  dialog.End(IDCANCEL);
  dialog.End(0);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
}

// Inside a transaction the thread's messages are pumped by the socket
// layer's waits, with the dialogs' filter that the purchase layer installs:
// Escape must reach the dialog there too.
TEST_F(ProgressDialog, EscapeInTheSocketLayersPumpCancels) {
  // Installed for this test's scope. The filter has to see the key before ordinary dispatch,
  // because it is dialog message handling that turns Escape into IDCANCEL.
  const CScopedMessageFilter dialogKeys(framework::IsModelessDialogMessage);
  HWND cancel = dialog.GetDlgItem(IDCANCEL);
  SetFocus(cancel);
  // Posted rather than sent, so that the key passes through the queue and the socket layer's pump
  // has to fetch it.
  PostMessageA(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
  // Other messages may be ahead of the key, so several pumps are allowed; the bound of 50 makes a
  // lost key fail the test instead of hanging it.
  for (int i = 0; i < 50 && !dialog.IsEnded(); ++i) {
    PostMessageA(nullptr, WM_NULL, 0, 0);  // so that no pump waits
    PumpOneMessage();
  }
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
}

TEST_F(ProgressDialog, TheCloseBoxCancels) {
  SendMessageA(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  PumpFor(std::chrono::milliseconds(100));  // the dialog posts itself its IDCANCEL
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_FALSE(IsWindowVisible(Window()));
}

TEST_F(ProgressDialog, ThousandTicksKeepTheObjectCountsFlat) {
  const int32_t phases[] = {1, 7, 8, 12, 3, 9, 2};
  for (int32_t p : phases) Tick(p);  // every image shown once
  const objtest::ObjectCounts before = objtest::CountObjects();
  // Gathers the distinct handles seen on the controls. A bitmap made anew for a tick would add a
  // further handle, even if the old one were freed and the counts stayed flat.
  std::set<HBITMAP> shown;
  for (int i = 0; i < 1000; ++i) {
    // The seven phases repeat in turn. Phase 1 shows sending lit and authorizing unlit, phase 7
    // the reverse, so the four bitmaps all come by.
    Tick(phases[i % 7]);
    shown.insert(dialog.StageImage(Stage::kSending));
    shown.insert(dialog.StageImage(Stage::kAuthorizing));
  }
  const objtest::ObjectCounts after = objtest::CountObjects();
  EXPECT_EQ(after, before) << "before: " << before.Describe() << "\nafter: " << after.Describe();
  // Only the dialog's four bitmaps ever went onto the controls.
  const std::set<HBITMAP> own = {dialog.StageBitmap(Stage::kSending, true), dialog.StageBitmap(Stage::kSending, false),
                                 dialog.StageBitmap(Stage::kAuthorizing, true),
                                 dialog.StageBitmap(Stage::kAuthorizing, false)};
  // Four different handles, so no two states share a bitmap and the comparison of the sets is not
  // met by fewer.
  EXPECT_EQ(own.size(), 4u);
  EXPECT_EQ(shown, own);
  std::printf("over 1000 ticks: %s\n", after.Describe().c_str());
}

// The counts see what a leak would leave: otherwise a flat count proves nothing.
TEST(ObjectCounts, SeeBitmapsWindowsAndHandlesThatAreMade) {
  HBITMAP bitmaps[10];
  HWND window = nullptr;
  HANDLE event = nullptr;
  auto make = [&] {
    for (HBITMAP& b : bitmaps) b = CreateBitmap(4, 4, 1, 1, nullptr);
    window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  };
  auto free = [&] {
    CloseHandle(event);
    DestroyWindow(window);
    for (HBITMAP b : bitmaps) DeleteObject(b);
  };
  // This first round is thrown away so that such one-time objects are already in the baseline
  // taken next.
  make();  // the first window of a process sets up the system's own objects
  free();
  const objtest::ObjectCounts before = objtest::CountObjects();
  make();
  const objtest::ObjectCounts during = objtest::CountObjects();
  // Exact differences are required: ten bitmaps must count as ten, and the window and the event as
  // one each in their own counts.
  EXPECT_EQ(during.gdi, before.gdi + 10);
  EXPECT_EQ(during.windows, before.windows + 1);
  EXPECT_EQ(during.handles, before.handles + 1);
  free();
  // Back to the baseline, so the counts also notice when objects are released.
  EXPECT_EQ(objtest::CountObjects(), before);
}

TEST(ProgressDialogLife, TheBitmapsAndTheWaitCursorGoWithTheDialog) {
  // Declared outside the inner block, so the handle values can still be examined after the
  // dialog's destructor has run.
  HBITMAP own[4] = {};
  {
    CProgressDlg dialog;
    EXPECT_TRUE(framework::WaitCursorActive());  // from construction on
    ASSERT_TRUE(dialog.Create());
    dialog.ShowWindow(SW_SHOW);
    own[0] = dialog.StageBitmap(Stage::kSending, true);
    own[1] = dialog.StageBitmap(Stage::kSending, false);
    own[2] = dialog.StageBitmap(Stage::kAuthorizing, true);
    own[3] = dialog.StageBitmap(Stage::kAuthorizing, false);
    for (HBITMAP b : own) EXPECT_EQ(GetObjectType(b), static_cast<DWORD>(OBJ_BITMAP));
    dialog.End(0);
    EXPECT_TRUE(framework::WaitCursorActive());  // hidden, not yet destroyed
  }
  EXPECT_FALSE(framework::WaitCursorActive());
  // GetObjectType returns 0 for a handle that no longer names an object.
  for (HBITMAP b : own) EXPECT_EQ(GetObjectType(b), 0u) << "a stage bitmap outlived its dialog";
}

TEST(ProgressDialogLife, AHundredDialogsLeaveNoObjectsBehind) {
  // One whole life of a dialog: created, shown, ticked once so that its images change, ended and
  // destroyed on leaving the lambda. The tick is sent, so it is finished before End.
  auto once = [] {
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.ShowWindow(SW_SHOW);
    SetTransactionPhase(kPhaseResult);
    SendMessageA(dialog.GetSafeHwnd(), WM_TIMER, kProgressTimerId, 0);
    dialog.End(0);
  };
  // Run once before counting, so that whatever is set up on first use does not look like a leak.
  once();
  const objtest::ObjectCounts before = objtest::CountObjects();
  for (int i = 0; i < 100; ++i) once();
  const objtest::ObjectCounts after = objtest::CountObjects();
  EXPECT_EQ(after, before) << "before: " << before.Describe() << "\nafter: " << after.Describe();
  // These tests have no fixture to restore the phase, so it is put back by hand.
  SetTransactionPhase(kPhaseSetUp);
}

TEST(ProgressResources, TheComponentDllHoldsTheTemplateAndTheFourBitmaps) {
  // The literals are joined by the compiler and the slashes then turned round: "/out/a.dll" would
  // become "Z:\out\a.dll".
  std::string path = "Z:" CARTWELL_DLL_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(dll) << GetLastError();
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(IDD_PROGRESS), RT_DIALOG));
  // The numbers are not consecutive, 183 is not among them, so they are listed instead of counted
  // through.
  for (int id : {180, 181, 182, 184}) EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(id), RT_BITMAP)) << id;
  FreeLibrary(dll);
}

// The bitmap resources themselves: 150 x 50, 256 colours, and the lit form
// drawing its lettering dark where the unlit one draws it grey.
int Darkest(const std::vector<uint32_t>& pixels, int fromX) {
  // Starts at white, 765 as the sum of three channels, so an area without pixels gives 255.
  int darkest = 255 * 3;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Rows are 150 pixels long, so the remainder is the column. With fromX at 50, index 310 is
    // column 10 and is passed over.
    if (static_cast<int>(i % 150) < fromX) continue;
    const uint32_t p = pixels[i];
    // Adds the three low bytes and ignores the top one. A pixel 0x808080 sums to 384, which the
    // division below turns into a grey level of 128.
    darkest = std::min<int>(darkest, (p & 0xff) + ((p >> 8) & 0xff) + ((p >> 16) & 0xff));
  }
  return darkest / 3;
}

TEST(StageBitmaps, AreOfTheirSizeIn256ColoursWithDarkAndGreyedLettering) {
  const int ids[4] = {IDB_SENDING_LIT, IDB_SENDING_UNLIT, IDB_AUTHORIZING_LIT, IDB_AUTHORIZING_UNLIT};
  for (int id : ids) {
    // A null module means the test program itself, so these are the bitmaps linked into it and not
    // those in the DLL.
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_BITMAP);
    ASSERT_TRUE(found) << id;
    // A bitmap resource begins directly with its info header, without the file header of a .bmp.
    // The pointer leads into the loaded module, so there is nothing to free.
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->biWidth, 150) << id;
    EXPECT_EQ(header->biHeight, 50) << id;
    EXPECT_EQ(header->biBitCount, 8) << id;
    // At 8 bits a colour count of 0 stands for the full table of 256, so both values mean the
    // same.
    EXPECT_TRUE(header->biClrUsed == 0 || header->biClrUsed == 256) << id;
  }
  stagetest::CReferenceImages images;
  ASSERT_TRUE(images.Loaded());
  // The reference images come in pairs: 0 and 2 are the lit forms, and the unlit form of the same
  // stage follows at the next index.
  for (int lit : {0, 2}) {
    EXPECT_NE(images.PixelsOf(lit), images.PixelsOf(lit + 1));
    // The first 50 columns are left out of the measurement. The gap between the limits of 80 and
    // 120 requires a clear difference between the two forms, not merely a slightly darker shade.
    EXPECT_LT(Darkest(images.PixelsOf(lit), 50), 80);       // dark letters
    EXPECT_GT(Darkest(images.PixelsOf(lit + 1), 50), 120);  // greyed letters
  }
  EXPECT_NE(images.PixelsOf(0), images.PixelsOf(2));  // the stages differ
}

}  // namespace
