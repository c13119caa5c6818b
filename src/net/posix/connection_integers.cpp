// The connection's integers, on top of its Read and Write alone: a file of
// its own so that a stand-in for the socket part (the fuzz targets'
// in-memory connection) keeps these exactly.
#include <arpa/inet.h>

#include <cstring>

#include "client_connection.h"

void CClientConnection::ReadLong(int32_t& value) {
  unsigned char bytes[4] = {};
  int got = 0;
  while (got < 4) {
    char part[5];
    int n = Read(part, 4 - got + 1);
    if (n == 0) {
      value = 0;
      if (closed_) return;
      throw CWinsockErr();  // the peer closed inside or before the integer
    }
    std::memcpy(bytes + got, part, static_cast<size_t>(n));
    got += n;
  }
  uint32_t raw;
  std::memcpy(&raw, bytes, 4);
  value = static_cast<int32_t>(ntohl(raw));
}

int CClientConnection::WriteLong(int32_t value) {
  uint32_t raw = htonl(static_cast<uint32_t>(value));
  char bytes[4];
  std::memcpy(bytes, &raw, 4);
  return Write(bytes, 4);
}
