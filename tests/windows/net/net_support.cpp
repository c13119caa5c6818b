#include "net_support.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <map>

#include "registry/registry_root.h"
#include "store/socks_settings.h"
#include "support/raw_registry.h"

namespace nettest {

Peer& Peer::operator=(Peer&& other) noexcept {
  // Without this check, moving a peer onto itself would close its socket and leave it with the
  // invalid handle.
  if (this != &other) {
    Close();
    s_ = other.s_;
    other.s_ = INVALID_SOCKET;
  }
  return *this;
}

Peer::~Peer() { Close(); }

void Peer::Close() {
  if (s_ != INVALID_SOCKET) closesocket(s_);
  s_ = INVALID_SOCKET;
}

namespace {

// Also true once the other side has closed: recv then returns 0 at once, which is how the readers
// see the end. A wait of 1500 ms becomes 1 s and 500000 us; Winsock ignores select's first
// argument.
bool WaitReadable(SOCKET s, std::chrono::milliseconds wait) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
  return select(0, &set, nullptr, nullptr, &tv) == 1;
}

}  // namespace

bool Peer::ReadExact(void* buffer, int n, std::chrono::milliseconds wait) {
  auto* out = static_cast<char*>(buffer);
  int got = 0;
  auto end = std::chrono::steady_clock::now() + wait;
  while (got < n) {
    // The limit covers the whole read, not each piece: when 4 s of a 10 s wait are gone, the next
    // select gets at most 6 s.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(s_, left)) return false;
    int r = recv(s_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

bool Peer::WriteAll(const void* data, int n) {
  const auto* in = static_cast<const char*>(data);
  int sent = 0;
  while (sent < n) {
    int r = send(s_, in + sent, n - sent, 0);
    if (r <= 0) return false;
    sent += r;
  }
  return true;
}

// A close, an error and the end of the wait all return the bytes that came so far, so the result
// alone does not tell them apart.
std::vector<uint8_t> Peer::ReadToClose(std::chrono::milliseconds wait) {
  std::vector<uint8_t> all;
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(s_, left)) return all;
    char buffer[65536];
    int r = recv(s_, buffer, sizeof buffer, 0);
    if (r <= 0) return all;
    all.insert(all.end(), buffer, buffer + r);
  }
}

Listener::Listener(bool listen, const char* address) {
  s_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address);
  if (s_ == INVALID_SOCKET || bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "cannot bind a listener: " << WSAGetLastError();
    return;
  }
  // The bind asked for port 0, so the system chose one; getsockname tells which, in network byte
  // order.
  int size = sizeof a;
  getsockname(s_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  if (listen && ::listen(s_, 4) != 0) ADD_FAILURE() << "cannot listen: " << WSAGetLastError();
}

Listener::~Listener() {
  if (s_ != INVALID_SOCKET) closesocket(s_);
}

Peer Listener::Accept(std::chrono::milliseconds wait) {
  // On a time-out the caller gets a Peer whose IsOpen is false, not a blocked accept.
  if (!WaitReadable(s_, wait)) return Peer();
  return Peer(accept(s_, nullptr, nullptr));
}

namespace {
// A timer without a window passes only its id to Fire, so this map leads back to the object. It
// has no lock: threads must not use TimedCalls at the same time.
std::map<UINT_PTR, TimedCall*>& Timers() {
  static std::map<UINT_PTR, TimedCall*> timers;
  return timers;
}
}  // namespace

TimedCall::TimedCall(std::chrono::milliseconds delay, std::function<void()> fn) : fn_(std::move(fn)) {
  id_ = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &TimedCall::Fire);
  if (id_ == 0) ADD_FAILURE() << "SetTimer failed";
  Timers()[id_] = this;
}

TimedCall::~TimedCall() {
  if (id_ != 0) KillTimer(nullptr, id_);
  Timers().erase(id_);
}

void CALLBACK TimedCall::Fire(HWND, UINT, UINT_PTR id, DWORD) {
  // Windows timers repeat. Stopping this one before fn_ runs keeps a function that pumps messages
  // from being entered again.
  KillTimer(nullptr, id);
  auto it = Timers().find(id);
  if (it == Timers().end()) return;
  TimedCall* call = it->second;
  Timers().erase(it);
  // The destructor then kills no timer; the system may have given the old id to another one by
  // that time.
  call->id_ = 0;
  call->ran_ = true;
  call->fn_();
}

PostedCall::PostedCall() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CartwellPostedCall";
  // From the second PostedCall on, the class exists and this call fails; the result is ignored
  // because the window can use the class already registered.
  RegisterClassA(&wc);
  window_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (window_ == nullptr) ADD_FAILURE() << "no window for posted calls";
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

PostedCall::~PostedCall() { DestroyWindow(window_); }

void PostedCall::Post(std::function<void()> fn) {
  fn_ = std::move(fn);
  PostMessageA(window_, WM_APP, 0, 0);
}

LRESULT CALLBACK PostedCall::Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Creation messages arrive before the object's pointer is stored in the window. They are not
  // WM_APP, so they never reach the cast below.
  if (m != WM_APP) return DefWindowProcA(w, m, wp, lp);
  auto* self = reinterpret_cast<PostedCall*>(GetWindowLongPtrA(w, GWLP_USERDATA));
  self->ran_ = true;
  if (self->fn_) self->fn_();
  return 0;
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait) {
  auto end = std::chrono::steady_clock::now() + wait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Wakes for a message or after 20 ms, so the deadline and a pred that changes without any
    // message are still checked.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

void SetProductRoot() {
  RegistryCompany = "Halvorn";
  RegistryProduct = "Zorin";
  RegistryVersion = "1.2";
}

void SetOwnProxy(const std::string& server, uint32_t port, uint32_t enable) {
  // Must name the same key as the three parts set in SetProductRoot.
  const std::string root = "Software\\Halvorn\\Zorin\\1.2";
  wintest::WriteValue(root, "SocksProxyServer", wintest::TextWithZero(server));
  wintest::WriteValue(root, "SocksProxyPort", wintest::Dword(port));
  wintest::WriteValue(root, "SocksProxyEnable", wintest::Dword(enable));
}

void UseDirectConnections() {
  SetProductRoot();
  SetOwnProxy("proxy.invalid", 1080, 0);
}

namespace {

HKEY OpenInternetSettings() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettingsPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open Internet Settings";
    return nullptr;
  }
  return key;
}

}  // namespace

void SetSystemProxyServer(const std::string* list) {
  HKEY key = OpenInternetSettings();
  if (!key) return;
  if (list) {
    // The size counts the terminating zero, which REG_SZ data must include.
    RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(list->c_str()),
                   static_cast<DWORD>(list->size() + 1));
  } else {
    RegDeleteValueA(key, "ProxyServer");
  }
  RegCloseKey(key);
}

void SetSystemProxyEnable(const uint32_t* enable) {
  HKEY key = OpenInternetSettings();
  if (!key) return;
  if (enable) {
    RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(enable), 4);
  } else {
    RegDeleteValueA(key, "ProxyEnable");
  }
  RegCloseKey(key);
}

void DeleteSystemProxyValues() {
  SetSystemProxyServer(nullptr);
  SetSystemProxyEnable(nullptr);
}

WinsockForTest::WinsockForTest() {
  // Winsock counts its start-ups, so this reference keeps the test's sockets usable after the last
  // layer object has cleaned up.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}
WinsockForTest::~WinsockForTest() { WSACleanup(); }

}  // namespace nettest
