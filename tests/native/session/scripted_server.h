// The server's side of the transaction, step by step, for scripts that play
// it on a PeerSocket: the request, the signed key message in the server's
// layout, the encrypted card data decrypted with the private key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gmp_elgamal.h"
#include "loopback_peer.h"

// The six numbers as they go on the wire. raw, when not empty, is sent
// instead: integers as they stand, for counts no good server sends.
struct KeyMessage {
  Digits va, vb, ra, sa, rb, sb;
  std::vector<int32_t> raw;
};

// What goes into Va's header and T, before signing.
struct KeyLayout {
  Digits p, g, y;
  int32_t np, ny, ng;  // as declared in Va
  uint32_t transaction;
  size_t inVa;  // how many digits of T go into Va (the rest open Vb)
};

KeyLayout LayoutFor(const ElGamalKey& key, uint32_t transaction);
// Packs the layout (Va and Vb, unsigned).
KeyMessage PackKeyMessage(const KeyLayout& layout);
// Packs the layout and signs Va and Vb with the operator key, as version 1
// of the exchange does: over Va and Vb themselves.
KeyMessage BuildKeyMessage(const KeyLayout& layout, const ElGamalKey& signer);
void SignKeyMessage(KeyMessage& message, const ElGamalKey& signer);

// Version 2's signed message for one signature ('a' or 'b'): SHA-256 (by
// OpenSSL, independently of the component's own hashing) over the label,
// u32(len(request)) and the request, u32(transaction), D(Va), D(Vb), read
// big-endian and reduced mod q0 = (p0 - 1) / 2.
mpz_class KeyDigestV2(char which, const std::string& request, uint32_t transaction, const Digits& va,
                      const Digits& vb, const ElGamalKey& signer);
// Signs Va and Vb as version 2 does, with the 2048-bit operator key, for
// this request and transaction number.
void SignKeyMessageV2(KeyMessage& message, const ElGamalKey& signer, const std::string& request,
                      uint32_t transaction);
KeyMessage BuildKeyMessageV2(const KeyLayout& layout, const ElGamalKey& signer, const std::string& request);

bool SendDigits(PeerSocket& peer, const Digits& d);
bool SendKeyMessage(PeerSocket& peer, const KeyMessage& message);
std::optional<std::string> ReadRequest(PeerSocket& peer);
std::optional<Digits> ReadDigits(PeerSocket& peer);

struct CardUpload {
  int32_t count = 0, modulusDigits = 0, length = 0, blockSize = 0;
  std::vector<std::vector<uint8_t>> blocks;  // each decrypted to blockSize bytes
};

// Reads the header and every pair, decrypting each block. nullopt when
// something is missing or out of bounds.
std::optional<CardUpload> ReadCardUpload(PeerSocket& peer, const ElGamalKey& key);
