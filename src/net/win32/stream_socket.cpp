#include "stream_socket.h"

#include <cstring>

CStreamSocket::CStreamSocket() {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  // The base's destructor gives the start-up reference back.
  if (socket_ == INVALID_SOCKET) throw CWinsockErr();
}

CStreamSocket::~CStreamSocket() {
  RemoveHandler(socket_, kSocketEvents, this);
  // Closed even when no connect was started: the handle would leak.
  if (!IsClosed()) closesocket(socket_);
}

void CStreamSocket::PrepareAsync() {
  // Events of an earlier socket with this handle value may still be queued:
  // a peer's close among them would end this connection's first read.
  DiscardQueuedSocketEvents(socket_);
  RemoveHandler(socket_, kSocketEvents, this);
  AddHandler(socket_, this, kSocketEvents);
  if (IsClosed()) return;
  // FD_CLOSE always: Windows posts no FD_READ for the peer's close, so a
  // read wait would otherwise last until the buyer cancels.
  if (WSAAsyncSelect(socket_, RequireHiddenWindow(), WM_SOCKET_EVENT, eventMask_ | FD_CLOSE) == SOCKET_ERROR) {
    throw CWinsockErr();
  }
}

void CStreamSocket::Close() {
  if (IsClosed()) return;
  state_ |= kClosed;
  closesocket(socket_);
}

bool CStreamSocket::WaitFor(int bits) {
  while ((state_ & bits) == 0) {
    RaiseIfFailed();
    if (IsClosed()) return false;
    if (QuitPending()) {
      Close();  // the host is quitting: the wait ends as an abort
      return false;
    }
    PumpOneMessage();
  }
  RaiseIfFailed();
  return !IsClosed();
}

int CStreamSocket::Read(char* buffer, int capacity) {
  if ((state_ & kConnectStarted) == 0) Connect();
  if (capacity < 1) return 0;
  buffer[0] = 0;
  if (capacity < 2) return 0;
  for (;;) {
    if (!WaitFor(kReadable | kPeerClosed)) return 0;
    int n = recv(socket_, buffer, capacity - 1, 0);
    const int error = n < 0 ? WSAGetLastError() : 0;
    if (IsClosed()) {
      buffer[0] = 0;
      return 0;
    }
    state_ &= ~kReadable;
    if (n > 0) {
      buffer[n] = 0;
      return n;
    }
    if (n == 0) {
      // The peer's end: every later Read returns at once, whether or not
      // FD_CLOSE was asked for.
      state_ |= kPeerClosed;
      return 0;
    }
    if (error != WSAEWOULDBLOCK) throw CWinsockErr();
    if (IsPeerClosed()) return 0;  // nothing more will come
  }
}

int CStreamSocket::Write(const char* data, int length) {
  if (IsClosed()) return 0;
  if ((state_ & kConnectStarted) == 0) Connect();
  int sent = 0;
  while (sent < length) {
    if (!WaitFor(kWritable)) return sent;
    int n = send(socket_, data + sent, length - sent, 0);
    const int error = n < 0 ? WSAGetLastError() : 0;
    if (IsClosed()) return sent + (n > 0 ? n : 0);
    if (n > 0) {
      sent += n;  // a partial send goes on with the rest
    } else if (n < 0 && error == WSAEWOULDBLOCK) {
      state_ &= ~kWritable;  // FD_WRITE follows once the socket takes more
    } else {
      throw CWinsockErr();
    }
  }
  return sent;
}

void CStreamSocket::ReadLong(int32_t& value) {
  unsigned char bytes[4] = {};
  int got = 0;
  value = 0;
  while (got < 4) {
    char part[5];
    int n = Read(part, 4 - got + 1);
    if (n == 0) {
      if (IsClosed()) return;
      throw CWinsockErr();  // the peer closed inside or before the integer
    }
    std::memcpy(bytes + got, part, static_cast<size_t>(n));
    got += n;
  }
  uint32_t raw;
  std::memcpy(&raw, bytes, 4);
  value = static_cast<int32_t>(ntohl(raw));
}

int CStreamSocket::WriteLong(int32_t value) {
  uint32_t raw = htonl(static_cast<uint32_t>(value));
  char bytes[4];
  std::memcpy(bytes, &raw, 4);
  return Write(bytes, 4);
}

void CStreamSocket::OnMessage(HWND, UINT, WPARAM, LPARAM lParam) {
  const int event = WSAGETSELECTEVENT(lParam);
  const int error = WSAGETSELECTERROR(lParam);
  switch (event) {
    case FD_READ:
      if (error != 0) return MarkFailed();
      state_ |= kReadable;
      return;
    case FD_WRITE:
      if (error != 0) return MarkFailed();
      state_ |= kWritable;
      return;
    case FD_CONNECT:
      state_ |= kWritable;
      if (error != 0) MarkFailed();
      return;
    case FD_CLOSE:
      if (error != 0) return MarkFailed();
      state_ |= kPeerClosed;
      return;
    default:
      MarkFailed();
  }
}
