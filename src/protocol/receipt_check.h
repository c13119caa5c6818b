// The component's check of a signed receipt (docs/receipts.md): its form,
// the receipt key it names, and its ECDSA P-256 signature over the body,
// checked by the platform (p256_verify.h). Byte-in, answer-out: the key is
// the caller's, so that tests check other keys through the same code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct ReceiptKey {
  const unsigned char* point;  // X || Y, 64 bytes, big-endian
  const char* fingerprint;     // 16 lowercase hex digits
};

// True only for a receipt that starts with the receipt's first line, names
// key.fingerprint on its key line, ends with one signature line (canonical
// base64 of a DER signature) and whose signature by key verifies over every
// byte before that line. text may hold any bytes; size bounds the read.
bool ReceiptValid(const char* text, size_t size, const ReceiptKey& key);

// The value of the first line named `name` before the signature line,
// unescaped (%XX back to its byte); nothing when there is none or its
// escapes are malformed. It does not check the signature.
std::optional<std::string> ReceiptField(const std::string& receipt, const std::string& name);

// The receipt key the component was built with.
ReceiptKey BuiltInReceiptKey();
