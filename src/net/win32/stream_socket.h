// A TCP socket whose readiness is tracked from the socket events that
// Windows Sockets posts to the hidden window. Read, Write and their waits
// look blocking to the caller while they pump the thread's messages, so the
// user interface stays live; Close (from a message handler during a wait)
// ends any wait at its next test. Every failure throws CWinsockErr.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "winsock_layer.h"
#include "winsock_user.h"

class CStreamSocket : public CWinsockUser {
 public:
  // State bits.
  static constexpr int kReadable = 0x01;
  static constexpr int kWritable = 0x02;
  static constexpr int kPeerClosed = 0x08;
  static constexpr int kClosed = 0x10;
  static constexpr int kConnectStarted = 0x20;

  // Creates the socket; throws CWinsockErr (holding no reference) when it
  // cannot.
  CStreamSocket();
  CStreamSocket(const CStreamSocket&) = delete;
  CStreamSocket& operator=(const CStreamSocket&) = delete;
  // Leaves the handler table and closes the socket; never throws.
  ~CStreamSocket() override;

  void SetEventMask(long mask) { eventMask_ = mask; }
  long EventMask() const { return eventMask_; }
  // Enters the socket in the handler table and selects its events, with
  // FD_CLOSE added (which makes it non-blocking).
  void PrepareAsync();

  // One receive of at most capacity - 1 bytes, followed by a zero byte.
  // Returns the count; 0 with an empty buffer when the peer has closed, when
  // the socket is closed, or when capacity is below 2.
  int Read(char* buffer, int capacity);
  // Sends all length bytes, the rest of a partial send as soon as the socket
  // takes more. Returns length, or what was sent before the socket was found
  // closed.
  int Write(const char* data, int length);
  // Collects the four bytes of a big-endian integer across receives. A peer
  // that closes before all four have come fails; a closed socket gives 0.
  void ReadLong(int32_t& value);
  int WriteLong(int32_t value);

  void Close();
  bool IsClosed() const { return (state_ & kClosed) != 0; }
  int IsReadable() const { return (state_ & (kReadable | kPeerClosed)) != 0 ? 1 : 0; }
  bool IsWritable() const { return (state_ & kWritable) != 0; }
  bool IsPeerClosed() const { return (state_ & kPeerClosed) != 0; }
  int State() const { return state_; }
  SOCKET Socket() const { return socket_; }

  // The socket's events.
  void OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Called by the first Read or Write.
  virtual void Connect() = 0;
  // Pumps until one of the bits is set or the socket is closed; false when
  // closed. Raises a handler's failure.
  bool WaitFor(int bits);
  void SetState(int bits) { state_ |= bits; }

  long eventMask_ = 0;
  SOCKET socket_ = INVALID_SOCKET;
  int state_ = 0;
};
