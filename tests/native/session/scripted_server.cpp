/*
 * Builds, signs and sends the server's key messages, and reads back what a client sends. A
 * KeyLayout made from an encryption key is packed into Va and Vb, signed in the version 1 or
 * version 2 manner, and written as big-endian integers. Packing must come before signing, because
 * the signatures cover the packed digits. The readers check the counts they receive before using
 * them and return nullopt on a bad value or a short stream.
 */
#include "scripted_server.h"

#include <openssl/evp.h>

namespace {

Digits Concat(const Digits& a, const Digits& b) {
  Digits out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Drops zero digits from the most significant end, so {5, 0, 0} becomes {5}.
Digits Normalized(Digits d) {
  while (!d.empty() && d.back() == 0) d.pop_back();
  return d;
}

}  // namespace

KeyLayout LayoutFor(const ElGamalKey& key, uint32_t transaction) {
  KeyLayout l{ToDigits(key.p), ToDigits(key.g), ToDigits(key.y), 0, 0, 0, transaction, 0};
  l.np = static_cast<int32_t>(l.p.size());
  l.ny = static_cast<int32_t>(l.y.size());
  l.ng = static_cast<int32_t>(l.g.size());
  // By default Va carries all of p after its header, and Vb carries g and y.
  l.inVa = l.p.size();
  return l;
}

KeyMessage BuildKeyMessage(const KeyLayout& l, const ElGamalKey& signer) {
  KeyMessage m = PackKeyMessage(l);
  SignKeyMessage(m, signer);
  return m;
}

KeyMessage PackKeyMessage(const KeyLayout& l) {
  Digits t = Concat(Concat(l.p, l.g), l.y);
  // Clamped so that the split point cannot pass the end of the digits.
  size_t inVa = std::min(l.inVa, t.size());
  KeyMessage m;
  // The header holds the counts in the order p, y, g, though the digits follow as p, g, y. The
  // counts come from the layout's fields and not from the vectors, so a test can declare sizes
  // that differ from the digits sent. The transaction goes low half first: 0x0003a2b1 becomes
  // a2b1, then 0003.
  m.va = {static_cast<uint16_t>(l.np), static_cast<uint16_t>(l.ny), static_cast<uint16_t>(l.ng),
          static_cast<uint16_t>(l.transaction & 0xffff), static_cast<uint16_t>(l.transaction >> 16)};
  m.va.insert(m.va.end(), t.begin(), t.begin() + static_cast<long>(inVa));
  m.va = Normalized(m.va);
  m.vb = Normalized(Digits(t.begin() + static_cast<long>(inVa), t.end()));
  return m;
}

namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// A count and then four bytes for each digit, so two digits take 12 bytes. The count marks where
// Va ends and Vb starts in the hashed input.
void PutDigits(std::string& out, const Digits& d) {
  PutU32(out, static_cast<uint32_t>(d.size()));
  for (uint16_t digit : d) PutU32(out, digit);
}

}  // namespace

mpz_class KeyDigestV2(char which, const std::string& request, uint32_t transaction, const Digits& va,
                      const Digits& vb, const ElGamalKey& signer) {
  // The letter makes the two digests of one message differ, so the signatures for a and b are not
  // interchangeable.
  std::string input = std::string("cartwell-key-message-v2-") + which;
  input.push_back('\0');
  PutU32(input, static_cast<uint32_t>(request.size()));
  input += request;
  PutU32(input, transaction);
  PutDigits(input, va);
  PutDigits(input, vb);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  mpz_class h;
  // Reads the 32 digest bytes as one number, most significant byte first.
  mpz_import(h.get_mpz_t(), length, 1, 1, 0, 0, digest);
  // For a safe prime p, (p - 1) / 2 is the prime order of the large subgroup.
  return h % ((signer.p - 1) / 2);
}

void SignKeyMessageV2(KeyMessage& m, const ElGamalKey& signer, const std::string& request, uint32_t transaction) {
  // Both signatures cover the request, the transaction and both halves, so a change to any of them
  // invalidates both.
  Signature a = Sign(signer, KeyDigestV2('a', request, transaction, m.va, m.vb, signer));
  Signature b = Sign(signer, KeyDigestV2('b', request, transaction, m.va, m.vb, signer));
  m.ra = ToDigits(a.r);
  m.sa = ToDigits(a.s);
  m.rb = ToDigits(b.r);
  m.sb = ToDigits(b.s);
}

KeyMessage BuildKeyMessageV2(const KeyLayout& l, const ElGamalKey& signer, const std::string& request) {
  KeyMessage m = PackKeyMessage(l);
  SignKeyMessageV2(m, signer, request, l.transaction);
  return m;
}

// In version 1 each signature covers one half only, and the number signed is the half itself, not
// a hash.
void SignKeyMessage(KeyMessage& m, const ElGamalKey& signer) {
  Signature a = Sign(signer, FromDigits(m.va));
  Signature b = Sign(signer, FromDigits(m.vb));
  m.ra = ToDigits(a.r);
  m.sa = ToDigits(a.s);
  m.rb = ToDigits(b.r);
  m.sb = ToDigits(b.s);
}

bool SendDigits(PeerSocket& peer, const Digits& d) {
  if (!peer.WriteInt(static_cast<int32_t>(d.size()))) return false;
  for (uint16_t digit : d) {
    // Each 16-bit digit travels as a full four-byte integer.
    if (!peer.WriteInt(digit)) return false;
  }
  return true;
}

bool SendKeyMessage(PeerSocket& peer, const KeyMessage& m) {
  // A non-empty raw replaces the whole message and is sent as it stands, with no counts added.
  if (!m.raw.empty()) {
    for (int32_t v : m.raw) {
      if (!peer.WriteInt(v)) return false;
    }
    return true;
  }
  // This is the wire order; each signature's r comes before its s.
  for (const Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) {
    if (!SendDigits(peer, *d)) return false;
  }
  return true;
}

std::optional<std::string> ReadRequest(PeerSocket& peer) {
  auto n = peer.ReadInt();
  // The length is limited to 1 MiB before it sizes the string.
  if (!n || *n < 0 || *n > (1 << 20)) return std::nullopt;
  std::string bytes(static_cast<size_t>(*n), '\0');
  if (!bytes.empty() && !peer.ReadExact(bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

std::optional<Digits> ReadDigits(PeerSocket& peer) {
  auto n = peer.ReadInt();
  if (!n || *n < 0 || *n > kBignumDigits) return std::nullopt;
  Digits d;
  for (int32_t i = 0; i < *n; ++i) {
    auto v = peer.ReadInt();
    // Each integer must fit in 16 bits, or the cast below would silently cut it.
    if (!v || *v < 0 || *v > 0xffff) return std::nullopt;
    d.push_back(static_cast<uint16_t>(*v));
  }
  return d;
}

std::optional<CardUpload> ReadCardUpload(PeerSocket& peer, const ElGamalKey& key) {
  CardUpload u;
  for (int32_t* field : {&u.count, &u.modulusDigits, &u.length, &u.blockSize}) {
    auto v = peer.ReadInt();
    if (!v) return std::nullopt;
    *field = *v;
  }
  // Checked before the block size allocates memory and the count drives the loop.
  if (u.count < 0 || u.count > 64 || u.blockSize < 1 || u.blockSize > 1024) return std::nullopt;
  for (int32_t i = 0; i < u.count; ++i) {
    auto a = ReadDigits(peer);
    // The second number is read only if the first arrived, so one check of c covers both.
    auto c = a ? ReadDigits(peer) : std::nullopt;
    if (!c) return std::nullopt;
    mpz_class m = Decrypt(key, FromDigits(*a), FromDigits(*c));
    std::vector<uint8_t> block(static_cast<size_t>(u.blockSize), 0);
    if (mpz_sizeinbase(m.get_mpz_t(), 256) > block.size()) return std::nullopt;
    // Writes the least significant byte first and leaves the rest zero: a plaintext of 0x0102 in a
    // block of 4 gives 02 01 00 00.
    mpz_export(block.data(), nullptr, -1, 1, 0, 0, m.get_mpz_t());
    u.blocks.push_back(block);
  }
  return u;
}
