// The layout of everything that crosses the wire between the component and
// the authorization server, defined once for both ends: the order of the
// request fields and their literals, the card data's fields and their
// capacities, the key message's header digits, the card data header and
// the block-size rule. Plain constants and constexpr functions over
// integers: no dependencies, nothing to link, and no parsing, since each
// end reads the other's bytes by its own rules (the server's hostile-input
// parsers, the component's session).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

inline constexpr int kPort = 8921;

// --- The purchase request record ------------------------------------------
// 16 fields, each a length of four lowercase hexadecimal digits ("%04x")
// followed by that many bytes; nothing between or after them. The whole
// record is sent as a string: a 32-bit big-endian length, then the bytes.
enum RequestField : int {
  kUserName, kUserAddress, kUserPhone, kCardholderName, kCardholderAddress,
  kCardholderPhone, kCompany, kProductId, kVendorId, kPriceText, kTaxFlag,
  kAccountNumber, kAdditionalText, kEmail, kClientVersion, kRequestKind,
  kRequestFieldCount
};
inline constexpr size_t kRequestPrefixDigits = 4;
inline constexpr size_t kMaxRequestFieldLength = 0xffff;  // what four hex digits can say

inline constexpr const char kTaxApplies[] = "1";
inline constexpr const char kNoTax[] = "0";
inline constexpr const char kNoAccountNumber[] = "0";  // sent for an empty account number
inline constexpr const char kClientVersion100[] = "100";  // version 1 of the exchange
inline constexpr const char kClientVersion200[] = "200";  // version 2
inline constexpr const char kRequestKindBuy[] = "BUY";

// --- The card data block ----------------------------------------------------
// Three 32-bit little-endian integers (the two constant words, then the
// amount in cents; in version 2 the first word carries the transaction
// number instead of 0), then five strings, each followed by one zero byte. Each
// string's field holds it with its zero byte: its capacity less one is the
// longest string.
inline constexpr int32_t kCardFirstWord = 0;
inline constexpr int32_t kCardSecondWord = 1001;
inline constexpr size_t kCardWordBytes = 3 * 4;

inline constexpr size_t kCardVendorCapacity = 512;
inline constexpr size_t kCardNumberCapacity = 32;
inline constexpr size_t kCardExpiryCapacity = 11;  // "MM/YY" and room to spare
inline constexpr size_t kCardholderNameCapacity = 512;
inline constexpr size_t kCardholderAddressCapacity = 513;
inline constexpr size_t kCardStringCount = 5;

// Serialized length: the words, then every string and its zero byte.
inline constexpr size_t kCardDataMinLength = kCardWordBytes + kCardStringCount;
inline constexpr size_t kCardDataMaxLength = kCardWordBytes + kCardVendorCapacity + kCardNumberCapacity +
                                             kCardExpiryCapacity + kCardholderNameCapacity +
                                             kCardholderAddressCapacity;

// --- Big integers -------------------------------------------------------------
// A digit count, then one 32-bit big-endian integer per 16-bit digit, least
// significant first.
inline constexpr int kDigitBits = 16;

// --- The key message ------------------------------------------------------
// After the first reply 0, six big integers: Va, Vb, then the operator's
// signatures (ra, sa) of Va and (rb, sb) of Vb.
//   Va = np, ny, ng, transaction low 16 bits, high 16 bits, T[0 ..]
//   Vb = the rest of T
// T holds the np digits of p, then the ng digits of g, then the ny of y.
enum KeyHeaderDigit : int {
  kKeyModulusDigits, kKeyPublicDigits, kKeyGeneratorDigits, kKeyTransactionLow, kKeyTransactionHigh,
  kKeyHeaderDigits
};
// The component unpacks T into numbers of at most this many digits, so T
// and each of Va, Vb and the signatures hold at most 512.
inline constexpr int kMaxPackedKeyDigits = 512;
// The smallest modulus p the component accepts: 1024 bits. A 512-bit group
// is within reach of a determined attacker.
inline constexpr int kMinModulusDigits = 64;

// Version 2 signs, instead of Va and Vb themselves, SHA-256 over a label, the
// request record as sent, the transaction number and Va and Vb as they
// travel. The labels are 26 bytes each, their zero byte included.
inline constexpr char kKeyDigestLabelA[] = "cartwell-key-message-v2-a";
inline constexpr char kKeyDigestLabelB[] = "cartwell-key-message-v2-b";
static_assert(sizeof kKeyDigestLabelA == 26 && sizeof kKeyDigestLabelB == 26);

// --- The encrypted card data ------------------------------------------------
// A header of four 32-bit big-endian integers, then one pair (a, c) of big
// integers per block.
enum CardHeaderField : int {
  kHeaderBlockCount, kHeaderModulusDigits, kHeaderDataLength, kHeaderBlockSize,
  kCardHeaderFields
};

// Bytes per block under a modulus of `modulusBits` bits: the most whose
// number is always below the modulus; 0 when the modulus has no room.
constexpr int64_t CardBlockBytes(int64_t modulusBits) { return modulusBits <= 8 ? 0 : (modulusBits - 1) / 8; }

// Blocks for `length` bytes of card data; the last is padded with zero
// bytes. blockBytes >= 1.
constexpr int64_t CardBlockCountFor(int64_t length, int64_t blockBytes) {
  return length / blockBytes + (length % blockBytes != 0 ? 1 : 0);
}

// --- Acknowledgement (version 2) ----------------------------------------------
// After a result of 1 the client writes the transaction number and reads
// the confirmation: 1 when the server recorded the capture.
inline constexpr int32_t kCaptureConfirmed = 1;

// --- Receipt (version 2) --------------------------------------------------------
// After a confirmation of 1 the server sends the signed receipt as a string:
// a 32-bit big-endian length, then that many bytes (docs/receipts.md). A
// receipt never exceeds this; a longer length is refused unread.
inline constexpr int32_t kMaxReceiptBytes = 8192;
// The receipt's first line, and the line that carries its signature.
inline constexpr char kReceiptFirstLine[] = "cartwell-receipt 1\n";
inline constexpr char kReceiptSignatureName[] = "signature ";

}  // namespace wire
