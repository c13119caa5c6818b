// A TCP connection to one destination. It connects on the first Read or
// Write, directly or through the SOCKS 4 proxy of its route, and can be
// aborted from a message handler while one of its operations waits. Same
// public face as the POSIX connection, so the session builds on both.
#pragma once

#include <cstdint>

#include "connection_route.h"
#include "host_address.h"
#include "stream_socket.h"

class CClientConnection : public CStreamSocket {
 public:
  // Asks for the given socket events plus FD_CONNECT.
  CClientConnection(const CHostAddress& destination, long eventMask, ConnectionRoute route = {});
  ~CClientConnection() override;

  // Cancels the destination's lookup (and the proxy's, if one is under way)
  // and closes the connection. Never throws.
  void Abort();

  // The proxy exchange on this socket: the CONNECT request for the address
  // and port (network byte order), then exactly one 8-byte reply. True when
  // the proxy granted it; false when it did not or the socket was closed.
  BOOL SendSocksRequest(uint32_t addressNetOrder, uint16_t portNetOrder);

 protected:
  void Connect() override;

 private:
  void ConnectThroughProxy(const sockaddr_in& destination, const std::string& server, int port);
  bool ReadExact(char* buffer, int n);

  CHostAddress destination_;
  ConnectionRoute route_;
  CHostAddress* proxyLookup_ = nullptr;  // the proxy's address while it resolves
};
