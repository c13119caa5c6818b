/*
 * Sends and receives the session's strings and big integers, each as a count followed by its
 * contents.
 */
#include "session_stream.h"

#include "client_connection.h"

void SendString(CClientConnection& connection, const char* bytes, int32_t n) {
  connection.WriteLong(n);
  connection.Write(bytes, n);
}

void SendBigInt(CClientConnection& connection, const bignum* x) {
  connection.WriteLong(x->count);
  for (int i = 0; i < x->count; ++i) connection.WriteLong(x->digits[i]);
}

int32_t ReceiveBigInt(CClientConnection& connection, bignum* x) {
  // Stays 0 until the last digit is stored, so a refused count or a read that throws leaves x with
  // no digits.
  x->count = 0;
  int32_t n = 0;
  connection.ReadLong(n);
  // A negative count is as impossible as one above the capacity.
  if (n < 0 || n > kBignumDigits) return -1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t digit = 0;
    connection.ReadLong(digit);
    x->digits[i] = static_cast<uint16_t>(digit & 0xffff);
  }
  x->count = static_cast<uint16_t>(n);
  return 0;
}
