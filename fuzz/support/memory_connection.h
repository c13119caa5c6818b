// The component's connection class, in memory: linked into a fuzz target in
// place of src/net/posix/client_connection.cpp (same header, same
// behaviour towards its caller; its integers are still those of
// connection_integers.cpp), so the whole session runs against bytes
// the harness chose, without a socket. Every connection of the process talks
// to the one peer below. With a relay socket, it talks to whatever is at the
// socket's other end instead (the seed maker's real server) and records
// both directions.
#pragma once

#include <cstddef>
#include <string>

namespace fuzz {

struct MemoryPeer {
  std::string from_server;  // what the session reads, in order; then the peer closes
  size_t read_at = 0;
  size_t chunk = 0;       // at most this many bytes per receive; 0: as many as asked
  std::string to_server;  // what the session wrote
  int opened = 0;         // connections made
  int relay = -1;         // when set: bytes go to and come from this socket, recorded above

  void reset(std::string bytes, size_t chunk_size) {
    from_server = std::move(bytes);
    read_at = 0;
    chunk = chunk_size;
    to_server.clear();
    opened = 0;
    relay = -1;
  }
};

MemoryPeer& memory_peer();

}  // namespace fuzz
