/*
 * Operates a window from another thread the way a user would, and reads back its texts and states.
 * A control id is first turned into a handle, and actions on a control, other than the direct
 * command of Press, also demand that it is visible and enabled. Messages that must not hold up the
 * robot are posted; the others are sent through SendBounded and wait for the window's answer.
 * Failures are exceptions, which end the robot's script. Screenshots are copied from the screen
 * into a BMP, which ImageMagick then turns into a PNG outside Wine.
 */
#include "robot/window_driver.h"

#include <fstream>
#include <thread>

namespace robot {
namespace {

// Wine shows the Unix root as drive Z:, so "/bin/sh" becomes "Z:\bin\sh".
std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A 24-bit bottom-up BMP of the bitmap.
void WriteBmp(HDC dc, HBITMAP bitmap, int width, int height, const std::string& path) {
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height asks GetDIBits for the bottom row first, the order the file needs.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) with the
  // low two bits cleared gives 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::string pixels(stride * static_cast<size_t>(height), '\0');
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS) != height)
    throw std::runtime_error("GetDIBits failed for the screenshot");
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow directly after both headers, at 14 + 40 = 54 bytes.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // A stream that could not be opened stays failed through the writes, so this check covers the
  // opening as well.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Turns a BMP into a PNG with ImageMagick. Wine starts a Unix program but
// hands back no process handle to wait on, so a shell runs convert and
// leaves its exit status in a file (renamed into place, so it is read whole).
void ConvertToPng(const std::string& bmpUnixPath, const std::string& pngUnixPath) {
  // The paths stand in single quotes for the shell, inside double quotes for the Windows command
  // line; a quote of either kind would end the argument early.
  for (const std::string* path : {&bmpUnixPath, &pngUnixPath})
    if (path->find_first_of("'\"") != std::string::npos)
      throw std::runtime_error("a screenshot path may hold no quote: " + *path);
  const std::string status = pngUnixPath + ".status";
  // A status left by an earlier run would be read at once as the result of this one.
  DeleteFileA(WindowsPathOf(status).c_str());
  // The semicolon after convert lets echo run after a failure too, so a failed conversion also
  // leaves a status and need not wait for the timeout.
  std::string commandLine = "\"" + WindowsPathOf("/bin/sh") + "\" -c \"/usr/bin/convert '" + bmpUnixPath + "' '" +
                            pngUnixPath + "'; echo $? > '" + status + ".part' && mv '" + status + ".part' '" +
                            status + "'\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start /bin/sh for convert (error " + std::to_string(GetLastError()) + ")");
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::ifstream in;
  // Each round tries to open the file again, and an open that succeeds clears the error left by
  // the attempts before it.
  while (in.open(WindowsPathOf(status)), !in.is_open()) {
    if (std::chrono::steady_clock::now() >= deadline) throw CRobotTimeout("convert did not finish within 30 s");
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Stays at -1 if the file is empty, which then counts as a failure.
  int code = -1;
  in >> code;
  in.close();
  DeleteFileA(WindowsPathOf(status).c_str());
  if (code != 0) throw std::runtime_error("convert " + bmpUnixPath + " failed with status " + std::to_string(code));
}

// A window's update region does not include those of its children, so the direct children are
// asked one by one. FALSE keeps the query from erasing any background.
bool HasPendingPaint(HWND window) {
  if (GetUpdateRect(window, nullptr, FALSE)) return true;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) return true;
  return false;
}

}  // namespace

CWindowDriver CWindowDriver::WaitFor(const WindowMatch& match, milliseconds timeout) {
  return CWindowDriver(WaitForWindow(match, timeout));
}

std::string CWindowDriver::Caption() const { return WindowCaption(window_); }

HWND CWindowDriver::Control(int controlId) const {
  HWND control = GetDlgItem(window_, controlId);
  // A missing control becomes an exception that names its id, so callers never get a null handle.
  if (!control)
    throw std::runtime_error("window \"" + Caption() + "\" has no control " + std::to_string(controlId));
  return control;
}

HWND CWindowDriver::UsableControl(int controlId) const {
  HWND control = Control(controlId);
  if (!IsWindowVisible(control))
    throw std::runtime_error("control " + std::to_string(controlId) + " is hidden: a user could not use it");
  if (!IsWindowEnabled(control))
    throw std::runtime_error("control " + std::to_string(controlId) + " is disabled: a user could not use it");
  return control;
}

std::string CWindowDriver::ControlText(int controlId) const { return WindowCaption(Control(controlId)); }

// The command goes to the window itself, as if the button had reported a click, so a hidden or
// disabled button does not stop it. Click and ClickAsync do check for that.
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

// Unlike PressAndWaitGone, this needs a button a user could press and throws when the window
// stays, instead of returning false.
void CWindowDriver::EndWith(int buttonId, milliseconds timeout) const {
  ClickAsync(buttonId);
  if (!WaitUntilGone(window_, timeout)) throw std::runtime_error("the dialog stayed open");
}

bool CWindowDriver::StillOpen() const { return IsWindow(window_) && IsWindowVisible(window_); }

void CWindowDriver::Click(int controlId) const {
  // The send returns only after the window has handled the click. A button that opens a modal
  // dialog would keep it waiting, which is what ClickAsync is for.
  SendBounded(UsableControl(controlId), BM_CLICK);
  Sync();
}

void CWindowDriver::ClickAsync(int controlId) const {
  if (!PostMessageA(UsableControl(controlId), BM_CLICK, 0, 0))
    throw std::runtime_error("cannot post a click to control " + std::to_string(controlId));
}

void CWindowDriver::Focus(int controlId) const {
  // SetFocus works only on windows of the calling thread, so the dialog is asked to move the focus
  // itself. TRUE says that the other parameter is a control handle and not a direction.
  SendBounded(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(UsableControl(controlId)), TRUE);
}

void CWindowDriver::Type(int controlId, const std::string& text) const {
  HWND edit = UsableControl(controlId);
  Focus(controlId);
  // Focused as by Tab, its whole text is selected: the first key replaces it.
  SendBounded(edit, EM_SETSEL, 0, -1);
  // No first key will replace the selection here, so a backspace removes it. An edit that is
  // already empty gets no key.
  if (text.empty()) {
    if (!WindowCaption(edit).empty()) SendBounded(edit, WM_CHAR, VK_BACK, 1);
    return;
  }
  // Unsigned, because a character above 0x7F would otherwise be sign-extended into a different key
  // code. Sent one at a time, the characters pass through the edit's own handling of input.
  for (unsigned char c : text) SendBounded(edit, WM_CHAR, c, 1);
}

void CWindowDriver::TypeMore(int controlId, const std::string& text) const {
  HWND edit = UsableControl(controlId);
  Focus(controlId);
  // Focusing may have selected the whole text, and the first key would then replace it instead of
  // adding to it.
  SendBounded(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);  // caret at the end
  for (unsigned char c : text) SendBounded(edit, WM_CHAR, c, 1);
}

void CWindowDriver::PressKey(int controlId, UINT virtualKey) const {
  HWND control = UsableControl(controlId);
  // Posted, so the keys go through the thread's message loop, where dialog keys such as Tab and
  // Enter are handled; a sent message would bypass it. The last value is a repeat count of 1 plus
  // the two top bits that mark a key release.
  if (!PostMessageA(control, WM_KEYDOWN, virtualKey, 1) || !PostMessageA(control, WM_KEYUP, virtualKey, 0xC0000001))
    throw std::runtime_error("cannot post a key to control " + std::to_string(controlId));
}

void CWindowDriver::PickComboEntry(int controlId, const std::string& text) const {
  HWND combo = UsableControl(controlId);
  // Starting at -1 searches from the first entry. The match covers the whole entry but ignores
  // case.
  const LRESULT index =
      SendBounded(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  if (index == CB_ERR)
    throw std::runtime_error("combo " + std::to_string(controlId) + " has no entry \"" + text + "\"");
  SendBounded(combo, CB_SETCURSEL, static_cast<WPARAM>(index));
  // CB_SETCURSEL notifies nobody; a pick from the list does.
  SendBounded(window_, WM_COMMAND, MAKEWPARAM(controlId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  Sync();
}

std::vector<std::string> CWindowDriver::ComboEntries(int controlId) const {
  HWND combo = Control(controlId);
  std::vector<std::string> entries;
  const LRESULT count = SendBounded(combo, CB_GETCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    char text[512] = {};
    const LRESULT length = SendBounded(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i));
    // CB_GETLBTEXT takes no buffer size, so the length is checked first. It leaves out the
    // terminating zero: 511 characters still fit, 512 do not.
    if (length < 0 || length >= static_cast<LRESULT>(sizeof text)) throw std::runtime_error("combo entry too long");
    SendBounded(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    entries.emplace_back(text);
  }
  return entries;
}

bool CWindowDriver::IsEnabled(int controlId) const { return IsWindowEnabled(Control(controlId)) != FALSE; }

bool CWindowDriver::IsVisible(int controlId) const { return IsWindowVisible(Control(controlId)) != FALSE; }

bool CWindowDriver::IsChecked(int controlId) const {
  // A three-state box in its indeterminate state counts as not checked.
  return SendBounded(Control(controlId), BM_GETCHECK) == BST_CHECKED;
}

int CWindowDriver::FocusedControlId() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Each thread has its own focus, so the window's thread is asked. The result is 0 when nothing
  // in this window has the focus.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info) || !info.hwndFocus) return 0;
  // Also ensures that the climb below ends, because window_ is then among the ancestors.
  if (!IsChild(window_, info.hwndFocus)) return 0;
  // The focus may sit in a control's own child (a combo's edit).
  HWND control = info.hwndFocus;
  while (GetParent(control) != window_) control = GetParent(control);
  return GetDlgCtrlID(control);
}

// WM_NULL does nothing; its answer shows that the window's thread is taking messages again. Posted
// messages may still be waiting in its queue.
void CWindowDriver::Sync() const { SendBounded(window_, WM_NULL); }

namespace {

// The window is on the screen where its rectangle says, in front of every
// other window there: what the screen holds at its corners and its middle
// belongs to it.
bool ShownInFront(HWND window, const RECT& rect) {
  // A minimized window still counts as visible, hence the second test.
  if (!IsWindowVisible(window) || IsIconic(window)) return false;
  RECT now;
  if (!GetWindowRect(window, &now) || !EqualRect(&now, &rect)) return false;
  // Keeps the points off the very edge. For a window from 100 to 300 they lie at 104 and 295, as
  // the right edge itself is already outside.
  const LONG inset = 4;
  const POINT points[] = {{rect.left + inset, rect.top + inset},
                          {rect.right - inset - 1, rect.top + inset},
                          {rect.left + inset, rect.bottom - inset - 1},
                          {rect.right - inset - 1, rect.bottom - inset - 1},
                          {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}};
  for (const POINT& p : points) {
    HWND there = WindowFromPoint(p);
    // The point usually hits a child control, so its top-level window is compared.
    if (there == nullptr || GetAncestor(there, GA_ROOT) != window) return false;
  }
  return true;
}

// The screen's pixels of rect, or null when BitBlt failed.
HBITMAP CopyScreen(const RECT& rect, HDC memory) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  // Made to match the screen, because a new memory DC holds a monochrome bitmap and would pass
  // that format on.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a DC, and so does DeleteObject.
  SelectObject(memory, old);
  ReleaseDC(nullptr, screen);
  if (!copied) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // The caller owns the bitmap and has to delete it.
  return bitmap;
}

}  // namespace

void CWindowDriver::SaveScreenshot(const std::string& pngUnixPath) const {
  // A picture counts only when the window was in front, unmoved, both
  // before and after the copy: one that went meanwhile (a short-lived
  // progress dialog, say) would show what lay behind it. Such a copy is
  // thrown away and taken again while the window lasts.
  const auto deadline = std::chrono::steady_clock::now() + kHandleWait;
  // One deadline covers the waits for painting and all repeated attempts. It is checked at the end
  // of a round, so a finished picture is never refused for being late.
  for (;;) {
    if (!IsWindow(window_) || !IsWindowVisible(window_)) throw std::runtime_error("the window to photograph has gone");
    Sync();
    while (HasPendingPaint(window_)) {
      if (std::chrono::steady_clock::now() >= deadline) throw CRobotTimeout("the window did not finish painting");
      std::this_thread::sleep_for(milliseconds(20));
      Sync();
    }
    // The X server shows what was painted a moment later.
    std::this_thread::sleep_for(milliseconds(150));
    RECT rect;
    if (!GetWindowRect(window_, &rect)) throw std::runtime_error("the window to photograph has gone");
    if (ShownInFront(window_, rect)) {
      HDC screen = GetDC(nullptr);
      HDC memory = CreateCompatibleDC(screen);
      ReleaseDC(nullptr, screen);
      HBITMAP bitmap = CopyScreen(rect, memory);
      if (bitmap != nullptr && ShownInFront(window_, rect)) {
        std::string failure;
        const std::string bmpUnixPath = pngUnixPath + ".bmp";
        // The error is kept as text until the bitmap and the DC are released, and only then
        // thrown.
        try {
          WriteBmp(memory, bitmap, rect.right - rect.left, rect.bottom - rect.top, WindowsPathOf(bmpUnixPath));
        } catch (const std::exception& e) {
          failure = e.what();
        }
        DeleteObject(bitmap);
        DeleteDC(memory);
        if (!failure.empty()) throw std::runtime_error(failure);
        ConvertToPng(bmpUnixPath, pngUnixPath);
        // Reached only after a successful conversion; when convert fails, the BMP stays behind.
        DeleteFileA(WindowsPathOf(bmpUnixPath).c_str());
        return;
      }
      if (bitmap != nullptr) DeleteObject(bitmap);
      DeleteDC(memory);
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw CRobotTimeout("the window was never shown in front for its picture");
  }
}

}  // namespace robot
