// A host name (or dotted IPv4 address) and a port, resolved on demand to an
// IPv4 socket address. Value type: copies keep the resolution.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "winsock_err.h"

class CHostAddress {
 public:
  // port is in host byte order; only its low 16 bits are used.
  CHostAddress(const std::string& host, int port);
  CHostAddress(const CHostAddress& other);
  CHostAddress& operator=(const CHostAddress& other);

  // First call (unless cancelled): looks the host up and fills the address;
  // throws CWinsockErr when the host cannot be resolved. Always returns a
  // copy of the stored address, all zero when cancelled before resolution.
  sockaddr_in Resolve();

  // Resolves first if needed; 0 when cancelled, else sizeof(sockaddr_in).
  int GetAddressLength();

  // Makes every later Resolve give up. Safe from another thread; a lookup
  // already under way cannot be interrupted and is discarded when it ends.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  bool Lookup(in_addr* out) const;

  std::atomic<bool> cancelled_{false};
  std::string host_;
  int port_;
  sockaddr_in address_{};
  int addressLength_ = 0;
};
