// The IPv4 address a lookup's host entry carries, read without trusting it.
#pragma once

#include <winsock2.h>

// The first address of the entry's list; false (out untouched) when the
// entry is missing, not IPv4, or its list is empty.
bool FirstIPv4Address(const hostent* entry, in_addr* out);
