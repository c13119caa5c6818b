// Helpers of the socket layer's tests: a loopback peer on a thread of its
// own (plain blocking Winsock, so it never depends on the layer under
// test), timed calls from the test thread's own message loop, and the
// proxy settings that the connections of a test read.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "winsock_user.h"

namespace nettest {

using namespace std::chrono_literals;

// A peer socket; all its reads are bounded in time.
class Peer {
 public:
  explicit Peer(SOCKET s = INVALID_SOCKET) : s_(s) {}
  Peer(Peer&& other) noexcept : s_(other.s_) { other.s_ = INVALID_SOCKET; }
  Peer& operator=(Peer&& other) noexcept;
  ~Peer();
  bool IsOpen() const { return s_ != INVALID_SOCKET; }
  bool ReadExact(void* buffer, int n, std::chrono::milliseconds wait = 10s);
  bool WriteAll(const void* data, int n);
  // Reads until the other side closes (or the wait ends); what came.
  std::vector<uint8_t> ReadToClose(std::chrono::milliseconds wait = 10s);
  void Close();

 private:
  SOCKET s_;
};

// Listens on 127.0.0.1 at a port of the system's choice (listen=false:
// bound but refusing).
class Listener {
 public:
  explicit Listener(bool listen = true, const char* address = "127.0.0.1");
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  Peer Accept(std::chrono::milliseconds wait = 10s);

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

// Runs fn on a thread of its own; joins on destruction.
class PeerThread {
 public:
  explicit PeerThread(std::function<void()> fn) : thread_(std::move(fn)) {}
  ~PeerThread() { thread_.join(); }

 private:
  std::thread thread_;
};

// Calls fn once from the test thread's message loop (any layer wait pumps
// it) after ms milliseconds. Cancelled on destruction if not yet run.
class TimedCall {
 public:
  TimedCall(std::chrono::milliseconds delay, std::function<void()> fn);
  ~TimedCall();
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;
  bool Ran() const { return ran_; }

 private:
  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD);
  UINT_PTR id_ = 0;
  std::function<void()> fn_;
  bool ran_ = false;
};

// Calls fn from the test thread's message loop as soon as the loop takes
// the message that Post queues: before anything posted later (a lookup's
// answer, say), unlike a timer, which waits for an empty queue.
class PostedCall {
 public:
  PostedCall();
  ~PostedCall();
  PostedCall(const PostedCall&) = delete;
  PostedCall& operator=(const PostedCall&) = delete;
  void Post(std::function<void()> fn);
  bool Ran() const { return ran_; }

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND window_ = nullptr;
  std::function<void()> fn_;
  bool ran_ = false;
};

// Pumps the thread's messages until pred holds or the wait ends.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds wait = 10s);

// The component's own proxy values under the product root: a stored server
// with enable 0 means direct connections, whatever the system says.
void SetOwnProxy(const std::string& server, uint32_t port, uint32_t enable);
void UseDirectConnections();
void SetProductRoot();

// The system's Internet Settings under HKEY_CURRENT_USER; nullopt deletes.
void SetSystemProxyServer(const std::string* list);
void SetSystemProxyEnable(const uint32_t* enable);
void DeleteSystemProxyValues();

// Keeps Windows Sockets started for the test's own peers.
struct WinsockForTest {
  WinsockForTest();
  ~WinsockForTest();
};

}  // namespace nettest
