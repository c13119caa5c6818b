/*
 * Plays the server's end of a TCP connection over loopback with plain blocking sockets. A listener
 * claims an address of its own and hands out accepted descriptors, each owned by one PeerSocket
 * that closes it. Reads poll against a deadline before each recv, and the integer methods add
 * network byte order on top of the exact-length read and write.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

bool WaitReadable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(wait.count()));
  } while (n < 0 && errno == EINTR);
  // A closed or failed connection also counts as ready, so the recv that follows reports it at
  // once.
  return n > 0;
}

std::string Dotted(uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

}  // namespace

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor already held before taking the other's; the self-assignment test
    // keeps this from closing the one being kept.
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PeerSocket::~PeerSocket() { Close(); }

void PeerSocket::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, or the destructor after it, do nothing.
  fd_ = -1;
}

bool PeerSocket::ReadExact(void* buffer, size_t n, std::chrono::milliseconds wait) {
  auto* out = static_cast<char*>(buffer);
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, left)) return false;
    ssize_t r = recv(fd_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool PeerSocket::WriteAll(const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false return; without it SIGPIPE
    // could end the test process.
    ssize_t w = send(fd_, in, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    in += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::optional<int32_t> PeerSocket::ReadInt() {
  uint32_t raw;
  if (!ReadExact(&raw, 4)) return std::nullopt;
  return static_cast<int32_t>(ntohl(raw));
}

bool PeerSocket::WriteInt(int32_t value) {
  uint32_t raw = htonl(static_cast<uint32_t>(value));
  return WriteAll(&raw, 4);
}

bool PeerSocket::WriteIntSplit(int32_t value) {
  int on = 1;
  // Turns off Nagle's algorithm, which could otherwise join the single bytes into one segment.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  uint32_t raw = htonl(static_cast<uint32_t>(value));
  const auto* bytes = reinterpret_cast<const char*>(&raw);
  for (int i = 0; i < 4; ++i) {
    if (!WriteAll(bytes + i, 1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool PeerSocket::WaitForClose(std::chrono::milliseconds wait, size_t* extra) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, left)) return false;
    char sink[4096];
    ssize_t r = recv(fd_, sink, sizeof(sink), 0);
    // Zero is an orderly close; an error such as a reset counts as closed too.
    if (r <= 0) return true;
    if (extra) *extra += static_cast<size_t>(r);
  }
}

LoopbackListener::LoopbackListener(bool listenForConnections) {
  // Starting from the process id spreads test processes running side by side over different
  // addresses, and the shared counter moves on with each attempt.
  static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid() * 7) % 60000};
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // The low 16 bits run from 1 to 65000: a counter of 299 gives 300, which is 127.83.1.44.
    uint32_t host = (127u << 24) | (83u << 16) | (1 + next++ % 65000);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kServerPort);
    a.sin_addr.s_addr = htonl(host);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      host_ = Dotted(host);
      if (listenForConnections && listen(fd_, 4) != 0) break;
      return;
    }
    // Only an address in use is worth another try; other errors would repeat.
    if (errno != EADDRINUSE) break;
  }
  // The destructor does not run for a constructor that throws, so the descriptor is closed here.
  close(fd_);
  throw std::runtime_error("no free loopback address for a test server");
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

PeerSocket LoopbackListener::Accept(std::chrono::milliseconds wait) {
  if (!WaitReadable(fd_, wait)) return PeerSocket();
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // A failed accept4 returns -1, which makes a PeerSocket that is not open, the same result as a
  // timeout.
  return PeerSocket(fd);
}
