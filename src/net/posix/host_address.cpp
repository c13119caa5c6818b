/*
 * Resolves a host to an IPv4 socket address once and keeps the result. addressLength_ doubles as
 * the resolved flag: it stays 0 until Resolve has filled address_, so a failed or cancelled lookup
 * leaves nothing behind and a later call starts afresh or gives up.
 */
#include "host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

CHostAddress::CHostAddress(const std::string& host, int port) : host_(host), port_(port) {}

// std::atomic cannot be copied, so the members are copied by hand; a new member must be added here
// and in operator=.
CHostAddress::CHostAddress(const CHostAddress& other)
    : cancelled_(other.cancelled_.load()),
      host_(other.host_),
      port_(other.port_),
      address_(other.address_),
      addressLength_(other.addressLength_) {}

CHostAddress& CHostAddress::operator=(const CHostAddress& other) {
  cancelled_ = other.cancelled_.load();
  host_ = other.host_;
  port_ = other.port_;
  address_ = other.address_;
  addressLength_ = other.addressLength_;
  return *this;
}

// A dotted address needs no lookup; anything else goes to the resolver,
// which also reads /etc/hosts.
bool CHostAddress::Lookup(in_addr* out) const {
  if (inet_pton(AF_INET, host_.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

sockaddr_in CHostAddress::Resolve() {
  if (addressLength_ != 0 || cancelled_) return address_;
  in_addr found{};
  bool ok = Lookup(&found);
  // Tested again because Cancel may have come during the blocking lookup; its result, even a
  // failure, is then dropped without an exception.
  if (cancelled_) return address_;
  if (!ok) throw CWinsockErr();
  address_.sin_family = AF_INET;
  address_.sin_addr = found;
  address_.sin_port = htons(static_cast<uint16_t>(port_ & 0xffff));
  addressLength_ = sizeof(sockaddr_in);
  return address_;
}

int CHostAddress::GetAddressLength() {
  if (addressLength_ == 0) Resolve();
  return cancelled_ ? 0 : addressLength_;
}

void CHostAddress::Cancel() { cancelled_ = true; }
