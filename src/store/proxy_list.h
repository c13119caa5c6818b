// The system's ProxyServer list ("http=h:80;socks=s:1080;..."), read for
// its SOCKS entry. Pure text handling.
#pragma once

#include <string>

struct SocksEntry {
  bool found = false;  // an entry began with "socks=" (lower case)
  std::string server;
  bool hasPort = false;
  int port = 0;  // when hasPort; saturated at the int range, never wrapped
};

// The last "socks=" entry wins; an entry without ":" names a server only.
SocksEntry FindSocksEntry(const std::string& list);

// A port written after ":": optional leading blanks and a sign, then
// decimal digits up to the first other character; 0 without digits.
// Values beyond the int range saturate.
int ParsePortNumber(const std::string& text);
