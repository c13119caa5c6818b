/*
 * Copies the first IPv4 address out of a hostent after checking its family, length and list.
 */
#include "host_entry.h"

#include <cstring>

bool FirstIPv4Address(const hostent* entry, in_addr* out) {
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4) return false;
  if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) return false;
  std::memcpy(out, entry->h_addr_list[0], 4);
  return true;
}
