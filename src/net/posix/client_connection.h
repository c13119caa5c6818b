// A TCP client connection to one destination, over POSIX sockets. It looks
// blocking to its caller and connects on the first Read or Write. Abort may
// be called from any thread: a Read, Write or connect waiting in another
// thread then returns at once, and the connection stays closed. Every
// failure throws CWinsockErr.
#pragma once

#include <atomic>
#include <cstdint>

#include "connection_route.h"
#include "host_address.h"
#include "winsock_err.h"

class CClientConnection {
 public:
  // eventMask is kept for parity with the Windows connection, whose socket
  // events it selects; here every wait is a poll on the socket. So is the
  // route.
  CClientConnection(const CHostAddress& destination, long eventMask, ConnectionRoute route = {});
  ~CClientConnection();
  CClientConnection(const CClientConnection&) = delete;
  CClientConnection& operator=(const CClientConnection&) = delete;

  // One receive of at most capacity - 1 bytes, followed by a zero byte.
  // Returns the count; 0 (empty buffer) when the peer has closed the
  // connection, when it is closed, or when capacity is below 2.
  int Read(char* buffer, int capacity);

  // Sends all length bytes. Returns length, or what was sent before the
  // connection was found closed.
  int Write(const char* data, int length);

  // Collects the four bytes of a big-endian integer, across as many
  // receives as TCP needs. A peer that closes before all four bytes have
  // arrived fails; when the connection is closed (aborted) the value is 0
  // and the caller sees IsClosed().
  void ReadLong(int32_t& value);
  int WriteLong(int32_t value);

  bool IsClosed() const { return closed_.load(); }
  bool IsPeerClosed() const { return peerClosed_.load(); }
  long EventMask() const { return eventMask_; }

  // Cancels the destination's resolution and closes the connection.
  void Abort();

 private:
  enum class Wait { kReady, kClosed };
  void Connect();
  void EnsureConnected();
  Wait WaitFor(short events);

  CHostAddress destination_;
  long eventMask_;
  int socket_ = -1;
  int wake_[2] = {-1, -1};  // self-pipe that Abort writes to end a poll
  std::atomic<bool> closed_{false};
  std::atomic<bool> peerClosed_{false};
  bool connectStarted_ = false;
};
