#include "scripted_server.h"

#include "bignum.h"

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
