#include "winsock_layer.h"

#include <array>
#include <mutex>
#include <vector>

#include "pending_lookups.h"
#include "winsock_err.h"
#include "winsock_user.h"

namespace {

struct HandlerEntry {
  LayerHandle handle;
  int kind;
  CWinsockUser* object;
};

// One table for the process; the layer is used by one thread at a time,
// the lock only keeps a second thread's use from tearing it.
std::recursive_mutex tableLock;
std::array<HandlerEntry, kHandlerTableSize> table;
int entryCount = 0;

thread_local HWND hiddenWindow = nullptr;
thread_local bool quitPending = false;
thread_local WPARAM quitCode = 0;
thread_local MessageFilter messageFilter = nullptr;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

// A window of this module outlives nothing it needs: once a window exists,
// the module stays mapped until the process ends, so a late lookup message
// never reaches an unmapped window procedure.
void PinThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
}

void Dispatch(CWinsockUser* object, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    object->OnMessage(window, message, wParam, lParam);
  } catch (...) {
    object->MarkFailed();  // no exception crosses the window procedure
  }
}

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SOCKET_EVENT || message == WM_LOOKUP_DONE) {
    int kind = message == WM_SOCKET_EVENT ? kSocketEvents : kLookupCompletion;
    CWinsockUser* object = FindHandler(static_cast<LayerHandle>(wParam), kind);
    if (object != nullptr) Dispatch(object, window, message, wParam, lParam);
    // The host entry has been read (or nobody wanted it): its buffer goes.
    if (message == WM_LOOKUP_DONE) ReleaseLookupBuffer(static_cast<LayerHandle>(wParam));
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // the layer's window lives as long as its thread
  return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterHiddenClass(HMODULE module) {
  WNDCLASSA existing;
  if (GetClassInfoA(module, kHiddenWindowClass, &existing)) return true;
  WNDCLASSA wc{};
  wc.lpfnWndProc = HiddenWindowProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursor(nullptr, IDC_NO);
  wc.lpszClassName = kHiddenWindowClass;
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void AddHandler(LayerHandle handle, CWinsockUser* object, int kind) {
  std::lock_guard<std::recursive_mutex> guard(tableLock);
  if (FindHandler(handle, kind) != nullptr) return;
  if (entryCount == kHandlerTableSize) throw CWinsockErr();
  table[entryCount++] = HandlerEntry{handle, kind, object};
}

void RemoveHandler(LayerHandle handle, int kind, CWinsockUser* object) {
  std::lock_guard<std::recursive_mutex> guard(tableLock);
  for (int i = 0; i < entryCount; ++i) {
    const HandlerEntry& e = table[i];
    if (e.handle != handle || e.kind != kind || e.object != object) continue;
    for (int j = i + 1; j < entryCount; ++j) table[j - 1] = table[j];
    --entryCount;
    return;
  }
}

CWinsockUser* FindHandler(LayerHandle handle, int kind) {
  std::lock_guard<std::recursive_mutex> guard(tableLock);
  for (int i = 0; i < entryCount; ++i) {
    if (table[i].handle == handle && table[i].kind == kind) return table[i].object;
  }
  return nullptr;
}

int HandlerCount() {
  std::lock_guard<std::recursive_mutex> guard(tableLock);
  return entryCount;
}

void PumpOneMessage() {
  if (quitPending) return;
  MSG msg;
  BOOL got = GetMessageA(&msg, nullptr, 0, 0);
  if (got == 0) {
    // Swallowing it would leave the host unable to exit: kept, and posted
    // again before the export returns.
    quitPending = true;
    quitCode = msg.wParam;
    return;
  }
  if (got == -1) return;
  if (messageFilter != nullptr && messageFilter(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

MessageFilter SetMessageFilter(MessageFilter filter) {
  const MessageFilter previous = messageFilter;
  messageFilter = filter;
  return previous;
}

bool QuitPending() { return quitPending; }

void RepostPendingQuit() {
  if (!quitPending) return;
  quitPending = false;
  PostQuitMessage(static_cast<int>(quitCode));
}

HWND HiddenWindow() {
  if (hiddenWindow != nullptr && IsWindow(hiddenWindow) &&
      GetWindowThreadProcessId(hiddenWindow, nullptr) == GetCurrentThreadId()) {
    return hiddenWindow;
  }
  hiddenWindow = nullptr;
  HMODULE module = ThisModule();
  if (!RegisterHiddenClass(module)) return nullptr;
  // Message-only: never shown, and no broadcast reaches it.
  HWND window = CreateWindowExA(0, kHiddenWindowClass, "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, HWND_MESSAGE, nullptr, module, nullptr);
  if (window == nullptr) return nullptr;
  PinThisModule();
  hiddenWindow = window;
  return window;
}

void DiscardQueuedSocketEvents(LayerHandle handle) {
  HWND window = HiddenWindow();
  if (window == nullptr) return;
  std::vector<MSG> others;
  MSG msg;
  while (PeekMessageA(&msg, window, WM_SOCKET_EVENT, WM_SOCKET_EVENT, PM_REMOVE | PM_NOYIELD)) {
    if (static_cast<LayerHandle>(msg.wParam) != handle) others.push_back(msg);
  }
  for (const MSG& m : others) PostMessageA(window, m.message, m.wParam, m.lParam);
}

HWND RequireHiddenWindow() {
  HWND window = HiddenWindow();
  if (window == nullptr) throw CWinsockErr();
  return window;
}
