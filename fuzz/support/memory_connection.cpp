#include "memory_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "client_connection.h"

namespace fuzz {

MemoryPeer& memory_peer() {
  static MemoryPeer peer;
  return peer;
}

}  // namespace fuzz

// No socket and no wake pipe: Abort only marks the connection closed, which
// every call below tests first, as the socket version's poll does.
CClientConnection::CClientConnection(const CHostAddress& destination, long eventMask, ConnectionRoute)
    : destination_(destination), eventMask_(eventMask) {
  ++fuzz::memory_peer().opened;
}

CClientConnection::~CClientConnection() = default;

void CClientConnection::Abort() {
  destination_.Cancel();
  closed_ = true;
}

int CClientConnection::Read(char* buffer, int capacity) {
  if (capacity < 1) return 0;
  buffer[0] = 0;
  if (capacity < 2 || peerClosed_ || closed_) return 0;
  fuzz::MemoryPeer& peer = fuzz::memory_peer();
  if (peer.relay >= 0) {
    // A real server answers within its own deadlines; ten seconds bound a
    // fault here too.
    pollfd p{peer.relay, POLLIN, 0};
    ssize_t got = poll(&p, 1, 10000) == 1 ? recv(peer.relay, buffer, static_cast<size_t>(capacity - 1), 0) : -1;
    if (got < 0) throw CWinsockErr();
    if (got == 0) {
      peerClosed_ = true;
      return 0;
    }
    peer.from_server.append(buffer, static_cast<size_t>(got));
    peer.read_at = peer.from_server.size();
    buffer[got] = 0;
    return static_cast<int>(got);
  }
  size_t n = std::min(static_cast<size_t>(capacity - 1), peer.from_server.size() - peer.read_at);
  if (peer.chunk > 0) n = std::min(n, peer.chunk);
  if (n == 0) {
    peerClosed_ = true;
    return 0;
  }
  std::memcpy(buffer, peer.from_server.data() + peer.read_at, n);
  peer.read_at += n;
  buffer[n] = 0;
  return static_cast<int>(n);
}

int CClientConnection::Write(const char* data, int length) {
  if (closed_ || length <= 0) return 0;
  fuzz::MemoryPeer& peer = fuzz::memory_peer();
  peer.to_server.append(data, static_cast<size_t>(length));
  for (int sent = 0; peer.relay >= 0 && sent < length;) {
    ssize_t n = send(peer.relay, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n <= 0) throw CWinsockErr();
    sent += static_cast<int>(n);
  }
  return length;
}
