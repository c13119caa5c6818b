// A host name (or dotted IPv4 address) and a port, resolved on demand to an
// IPv4 socket address by asynchronous lookups whose waits pump the thread's
// messages. Value type: copies keep the resolution.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "pending_lookups.h"
#include "winsock_layer.h"
#include "winsock_user.h"

class CHostAddress : public CWinsockUser {
 public:
  // port is in host byte order; only its low 16 bits are used.
  CHostAddress(const std::string& host, int port);
  // A copy takes its own start-up reference and no pending lookup.
  CHostAddress(const CHostAddress& other);
  CHostAddress& operator=(const CHostAddress&) = delete;
  ~CHostAddress() override;

  // First call (unless cancelled): takes a dotted address as it is, looks
  // any other host up by name, and fills the address; throws CWinsockErr
  // when the host cannot be resolved. Always returns a copy of the stored address, all zero when
  // cancelled before resolution.
  sockaddr_in Resolve();

  // Resolves first if needed; 0 when cancelled, else sizeof(sockaddr_in).
  int GetAddressLength();

  // Ends a lookup wait at its next test and every later resolution. Never
  // throws: a lookup that has just completed cannot be cancelled, and its
  // message is then simply ignored.
  void Cancel();
  bool IsCancelled() const { return cancelled_ != FALSE; }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // The completion handler of a lookup.
  void OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool TakeDottedAddress();
  bool LookupByName();
  bool AwaitLookup(HANDLE request, LookupBuffer* buffer);
  void TakeHostEntry(const hostent* entry);

  BOOL cancelled_ = FALSE;
  LayerHandle request_ = 0;
  LayerHandle entry_ = 0;
  std::string host_;
  int port_;
  bool found_ = false;
  in_addr foundAddress_{};
  sockaddr_in address_{};
  int addressLength_ = 0;
  bool lookupDone_ = false;
};
