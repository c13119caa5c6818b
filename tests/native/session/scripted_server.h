// The server's side of the transaction, step by step, for scripts that play
// it on a PeerSocket: the request, the signed key message (made by the
// oracle), the encrypted card data decrypted with the private key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "wire_oracle.h"

// The scripts play the server in the oracle's terms.
using namespace oracle;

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
