#include "client_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The Windows connection asks for connect events on top of the caller's.
constexpr long kConnectEvent = 16;

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

// The socket exists from construction to destruction, so Abort from another
// thread never meets a descriptor that is being closed or reused.
CClientConnection::CClientConnection(const CHostAddress& destination, long eventMask, ConnectionRoute)
    : destination_(destination), eventMask_(eventMask | kConnectEvent) {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) throw CWinsockErr();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(socket_);
    throw CWinsockErr();
  }
}

CClientConnection::~CClientConnection() {
  CloseIfOpen(socket_);
  CloseIfOpen(wake_[0]);
  CloseIfOpen(wake_[1]);
}

void CClientConnection::Abort() {
  destination_.Cancel();
  if (closed_.exchange(true)) return;
  // Both wake a poll in another thread; shutdown also tells the peer at once.
  shutdown(socket_, SHUT_RDWR);
  char one = 1;
  ssize_t ignored = write(wake_[1], &one, 1);
  (void)ignored;
}

CClientConnection::Wait CClientConnection::WaitFor(short events) {
  for (;;) {
    if (closed_) return Wait::kClosed;
    pollfd fds[2] = {{socket_, events, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CWinsockErr();
    if (closed_ || fds[1].revents != 0) return Wait::kClosed;
    if (fds[0].revents != 0) return Wait::kReady;
  }
}

void CClientConnection::Connect() {
  sockaddr_in address = destination_.Resolve();
  connectStarted_ = true;
  if (closed_) return;
  int length = destination_.GetAddressLength();
  if (length == 0) return;  // cancelled during the lookup
  int on = 1;  // each integer of the exchange goes out as written
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), length) == 0) return;
  if (errno != EINPROGRESS && errno != EINTR) throw CWinsockErr();
  if (WaitFor(POLLOUT) == Wait::kClosed) return;
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    throw CWinsockErr();
  }
}

void CClientConnection::EnsureConnected() {
  if (!connectStarted_) Connect();
}

int CClientConnection::Read(char* buffer, int capacity) {
  EnsureConnected();
  if (capacity < 1) return 0;
  buffer[0] = 0;
  if (capacity < 2 || peerClosed_) return 0;
  for (;;) {
    if (WaitFor(POLLIN) == Wait::kClosed) return 0;
    ssize_t n = recv(socket_, buffer, static_cast<size_t>(capacity - 1), 0);
    if (closed_) {
      buffer[0] = 0;
      return 0;
    }
    if (n > 0) {
      buffer[n] = 0;
      return static_cast<int>(n);
    }
    if (n == 0) {
      peerClosed_ = true;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw CWinsockErr();
  }
}

// Non-blocking sends may take a buffer in parts; the rest follows in order,
// so the peer always receives the whole buffer or the connection fails.
int CClientConnection::Write(const char* data, int length) {
  if (closed_) return 0;
  EnsureConnected();
  int sent = 0;
  while (sent < length) {
    if (WaitFor(POLLOUT) == Wait::kClosed) return sent;
    ssize_t n = send(socket_, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (closed_) return sent + (n > 0 ? static_cast<int>(n) : 0);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      throw CWinsockErr();
    }
  }
  return sent;
}
