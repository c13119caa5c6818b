// What the component reads from a SOCKS 4 proxy and about it: the proxy's
// reply to CONNECT, and the system's ProxyServer list it finds the proxy in.
//
// Input: the first 8 bytes are the proxy's reply (zero bytes where the
// input is shorter); the rest is the ProxyServer list text.
// Oracles: a reply grants the connection exactly when its second byte is 90,
// whatever the other bytes say; the server found is the text of the last
// entry that begins "socks=" up to its first ':' (never holding a ';'); the
// port is that of the last such entry with a ':' (one without leaves the
// port as it was), the decimal digits after the ':' (after blanks and a
// sign), saturated at the int range, never wrapped.
#include <climits>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "socks_request.h"
#include "store/proxy_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t reply[kSocksReplySize];
  for (uint8_t& b : reply) b = in.byte();
  FUZZ_CHECK(SocksReplyGranted(reply) == (reply[1] == 90), "the grant is not the reply's second byte");

  const std::string list = in.rest();
  const SocksEntry entry = FindSocksEntry(list);
  // The entries that begin "socks=", as this harness splits the list.
  std::vector<std::string> entries;
  for (size_t start = 0; start <= list.size();) {
    size_t end = std::min(list.find(';', start), list.size());
    if (list.compare(start, 6, "socks=") == 0) entries.push_back(list.substr(start + 6, end - start - 6));
    start = end + 1;
  }
  FUZZ_CHECK(entry.found == !entries.empty(), "a SOCKS entry found where none is, or missed");
  if (entries.empty()) return 0;
  FUZZ_CHECK(entry.server == entries.back().substr(0, entries.back().find(':')),
             "the server is not the last entry's text before ':'");
  FUZZ_CHECK(entry.server.find(';') == std::string::npos, "a server that runs into the next entry");
  const std::string* with_port = nullptr;
  for (const std::string& e : entries)
    if (e.find(':') != std::string::npos) with_port = &e;
  FUZZ_CHECK(entry.hasPort == (with_port != nullptr), "a port without a ':', or none after one");
  if (!with_port) return 0;

  std::string port = with_port->substr(with_port->find(':') + 1);
  size_t i = std::min(port.find_first_not_of(" \t"), port.size());
  bool negative = false;
  if (i < port.size() && (port[i] == '+' || port[i] == '-')) negative = port[i++] == '-';
  long long value = 0;
  for (; i < port.size() && port[i] >= '0' && port[i] <= '9'; ++i)
    value = std::min<long long>(value * 10 + (port[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  value = negative ? -value : value;
  value = std::max<long long>(std::min<long long>(value, INT_MAX), INT_MIN);
  FUZZ_CHECK(entry.port == value, "the port is not the digits after ':', saturated");
  return 0;
}
