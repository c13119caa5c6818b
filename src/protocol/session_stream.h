// The session's wire encodings over a connection: integers are 32-bit
// big-endian, a string is its length then its bytes, a big integer is its
// digit count then one integer per 16-bit digit, least significant first.
#pragma once

#include <cstdint>

#include "bignum.h"

class CClientConnection;

void SendString(CClientConnection& connection, const char* bytes, int32_t n);
void SendBigInt(CClientConnection& connection, const bignum* x);

// 0 when a number of 0 to 512 digits was read into x (digits as they came,
// low 16 bits of each integer; possibly with leading zero digits), -1 for
// any other count. A closed connection reads as zeros; callers test it.
int32_t ReceiveBigInt(CClientConnection& connection, bignum* x);
