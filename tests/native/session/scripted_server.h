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
// Packs the layout and signs Va and Vb with the operator key.
KeyMessage BuildKeyMessage(const KeyLayout& layout, const ElGamalKey& signer);
void SignKeyMessage(KeyMessage& message, const ElGamalKey& signer);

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
