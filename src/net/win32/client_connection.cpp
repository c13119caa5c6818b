#include "client_connection.h"

#include <utility>

#include "socks_request.h"

CClientConnection::CClientConnection(const CHostAddress& destination, long eventMask, ConnectionRoute route)
    : destination_(destination), route_(std::move(route)) {
  SetEventMask(eventMask | FD_CONNECT);
}

CClientConnection::~CClientConnection() = default;

void CClientConnection::Abort() {
  destination_.Cancel();
  if (proxyLookup_ != nullptr) proxyLookup_->Cancel();
  Close();
}

void CClientConnection::Connect() {
  sockaddr_in address = destination_.Resolve();
  state_ |= kConnectStarted;
  PrepareAsync();
  if (IsClosed()) return;  // aborted during the lookup
  if (destination_.GetAddressLength() == 0) {
    Close();  // cancelled without a close: never connect to address 0
    return;
  }
  if (!route_.proxyServer.empty()) return ConnectThroughProxy(address, route_.proxyServer, route_.proxyPort);
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    throw CWinsockErr();
  }
}

void CClientConnection::ConnectThroughProxy(const sockaddr_in& destination, const std::string& server, int port) {
  CHostAddress proxy(server, port);
  struct Lookup {
    CHostAddress*& slot;
    ~Lookup() { slot = nullptr; }
  } lookup{proxyLookup_ = &proxy};
  sockaddr_in address = proxy.Resolve();
  // A Cancel during the proxy's lookup has closed the socket meanwhile.
  if (IsClosed()) return;
  if (proxy.GetAddressLength() == 0) return Close();
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    throw CWinsockErr();
  }
  BOOL granted = SendSocksRequest(destination.sin_addr.s_addr, destination.sin_port);
  if (IsClosed()) return;  // aborted: the caller sees the closed connection
  if (!granted) throw CWinsockErr();  // a refusal never passes for a relay
}

bool CClientConnection::ReadExact(char* buffer, int n) {
  int got = 0;
  while (got < n) {
    char part[kSocksReplySize + 1];
    int count = Read(part, n - got + 1);
    if (count == 0) return false;
    for (int i = 0; i < count; ++i) buffer[got + i] = part[i];
    got += count;
  }
  return true;
}

BOOL CClientConnection::SendSocksRequest(uint32_t addressNetOrder, uint16_t portNetOrder) {
  auto header = EncodeSocksConnect(addressNetOrder, portNetOrder);
  Write(reinterpret_cast<const char*>(header.data()), kSocksHeaderSize);
  if (IsClosed()) return FALSE;
  auto user = EncodeSocksUserId();
  Write(reinterpret_cast<const char*>(user.data()), kSocksUserIdSize);
  if (IsClosed()) return FALSE;
  uint8_t reply[kSocksReplySize] = {};
  // The whole reply, however the proxy splits it: a rest left unread would
  // be taken for the server's first answer.
  if (!ReadExact(reinterpret_cast<char*>(reply), kSocksReplySize)) {
    if (IsClosed()) return FALSE;
    throw CWinsockErr();  // the proxy closed before its reply was complete
  }
  return SocksReplyGranted(reply) ? TRUE : FALSE;
}
