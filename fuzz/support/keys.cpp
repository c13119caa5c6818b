/*
 * Loads the private keys the harness signs, checks and decrypts with, each from its own path macro
 * on first call, and returns references that last until the process exits.
 */
#include "keys.h"

#include "crypto/keyfile.h"
#include "crypto/p256_key.h"

namespace fuzz {

// Read once per process: a fuzz run calls these for every input.
const authd::ElGamalKey& operator_key() {
  static const authd::ElGamalKey key =
      authd::read_key_file(CARTWELL_FUZZ_OPERATOR_KEY, authd::KeyKind::OperatorPrivate);
  return key;
}

const authd::P256PrivateKey& operator_key_2() {
  static const authd::P256PrivateKey key = authd::P256PrivateKey::load_file(CARTWELL_FUZZ_OPERATOR_KEY_2);
  return key;
}

// Parses the same file as operator_key_2 with the oracle's reader, so a check made with it does
// not rest on the server's parser.
const oracle::P256Key& operator_key_2_oracle() {
  static const oracle::P256Key key = oracle::ReadP256PrivateKey(CARTWELL_FUZZ_OPERATOR_KEY_2);
  return key;
}

const authd::ElGamalKey& encryption_key() {
  static const authd::ElGamalKey key =
      authd::read_key_file(CARTWELL_FUZZ_ENCRYPTION_KEY, authd::KeyKind::EncryptionPrivate);
  return key;
}

}  // namespace fuzz
