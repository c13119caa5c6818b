// cartwell-authd keygen [--out DIR] [--operator-only | --operator2-only | --encryption-only]
//                       [--encryption-bits N] [--force]
// --operator2-only adds the version-2 operator pair to a folder made before
// it existed, leaving the other keys as they are.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "crypto/elgamal_key.h"
#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "crypto/p256_key.h"
#include "cli/paths.h"
#include "cli/receipt_key.h"
#include "crypto/secure_memory.h"
#include "wire/key_message.h"

namespace authd {
namespace {

constexpr unsigned kOperatorBits = 512;
// Twice the 112-bit strength of a 2048-bit group: a longer exponent would
// cost decryption time without adding security.
constexpr unsigned kEncryptionExponentBits = 256;

// Fails before the (slow) search when a key would be refused anyway.
void refuse_existing(const std::string& path, bool force) {
  if (!force && ::access(path.c_str(), F_OK) == 0)
    throw KeyFileError("key file " + path + ": already exists; refusing to replace a key (use --force)");
}

// The version-1 operator pair: 512-bit ElGamal, in the component's format.
void make_operator_key(const std::string& dir, bool force) {
  const std::string priv = dir + "/operator.key", pub = dir + "/operator.pub";
  ElGamalKey key = make_elgamal_key(kOperatorBits, kOperatorBits);
  write_key_file(priv, key, KeyKind::OperatorPrivate, force);
  write_key_file(pub, key, KeyKind::OperatorPublic, force);
  wipe_mpz(key.x);
  std::cout << "wrote " << priv << " and " << pub << "\n"
            << "operator key fingerprint " << key_fingerprint_hex(key, KeyKind::OperatorPublic) << "\n";
}

// The version-2 operator pair: ECDSA on P-256, which signs the key message
// of the purchase exchange's version 2. operator2.key is PKCS#8 PEM (0600),
// operator2.pub SubjectPublicKeyInfo PEM: the component's build and openssl
// read them as they are.
void make_operator2_key(const std::string& dir, bool force) { write_p256_pair(dir, "operator2", force); }

void make_operator_keys(const std::string& dir, bool force) {
  // Every refusal before the (slow) search, so that nothing is half made.
  for (const char* name : {"/operator.key", "/operator.pub", "/operator2.key", "/operator2.pub"})
    refuse_existing(dir + name, force);
  make_operator_key(dir, force);
  make_operator2_key(dir, force);
}

void make_encryption_key(const std::string& dir, unsigned bits, bool force) {
  refuse_existing(dir + "/encryption.key", force);
  ElGamalKey key = make_elgamal_key(bits, kEncryptionExponentBits);
  write_key_file(dir + "/encryption.key", key, KeyKind::EncryptionPrivate, force);
  std::cout << "wrote " << dir << "/encryption.key (" << bits << " bits)\n"
            << "encryption key fingerprint " << key_fingerprint_hex(key, KeyKind::EncryptionPrivate) << "\n";
}

}  // namespace

int run_keygen(int argc, char** argv) {
  Args args(argc, argv, 2, "keygen");
  if (!args.positional().empty()) throw UsageError("keygen: unexpected argument " + args.positional()[0]);
  if (args.has("operator-only") + args.has("operator2-only") + args.has("encryption-only") + args.has("receipt-only") >
      1)
    throw UsageError(
        "keygen: --operator-only, --operator2-only, --encryption-only and --receipt-only exclude each other");
  // The client refuses a smaller key and unpacks p, g and y from at most
  // 512 16-bit digits.
  unsigned bits =
      static_cast<unsigned>(args.get_int("encryption-bits", kMinEncryptionBits, kMaxServedModulusDigits * 16));
  std::string dir = args.get("out", ".");
  bool force = args.has("force");
  // The folder and its parents; 0755, since operator.pub is read by the
  // build of the component (the private files are 0600 themselves).
  try {
    make_directories(dir, 0755);
  } catch (const std::runtime_error& e) {
    throw KeyFileError(std::string("output folder: ") + e.what());
  }
  if (args.has("operator2-only")) {
    for (const char* name : {"/operator2.key", "/operator2.pub"}) refuse_existing(dir + name, force);
    make_operator2_key(dir, force);
    return 0;
  }
  if (args.has("receipt-only")) {
    make_receipt_key(dir, force);
    return 0;
  }
  // The receipt pair with every full set of keys; refused first if there.
  const bool receipt = !args.has("encryption-only") && !args.has("operator-only");
  if (receipt) refuse_existing_receipt_key(dir, force);
  if (!args.has("encryption-only")) make_operator_keys(dir, force);
  if (!args.has("operator-only")) make_encryption_key(dir, bits, force);
  if (receipt) make_receipt_key(dir, force);
  return 0;
}

}  // namespace authd

namespace authd {

// cartwell-authd fingerprint KEYFILE: any of the key files, the ElGamal
// ones and version 2's P-256 pair.
int run_fingerprint(int argc, char** argv) {
  Args args(argc, argv, 2, "fingerprint");
  if (args.positional().size() != 1) throw UsageError("usage: cartwell-authd fingerprint KEYFILE");
  const std::string& path = args.positional()[0];
  // Version 2's P-256 pair is PEM: told apart by its first line.
  std::string text = read_key_text(path, false);
  const bool pem_public = text.rfind("-----BEGIN PUBLIC KEY-----", 0) == 0;
  const bool pem_private = text.rfind("-----BEGIN PRIVATE KEY-----", 0) == 0;
  wipe_string(text);
  if (pem_public) {
    std::cout << P256PublicKey::load_file(path).fingerprint() << "\n";
    return 0;
  }
  if (pem_private) {
    std::cout << P256PrivateKey::load_file(path).fingerprint() << "\n";
    return 0;
  }
  for (KeyKind kind : {KeyKind::OperatorPublic, KeyKind::OperatorPrivate, KeyKind::EncryptionPrivate}) {
    ElGamalKey key;
    try {
      key = read_key_file(path, kind);
    } catch (const KeyFileError& e) {
      // Only a wrong header means "try the next kind".
      if (std::string(e.what()).find("first line is not") == std::string::npos) throw;
      continue;
    }
    std::cout << key_fingerprint_hex(key, kind) << "\n";
    wipe_mpz(key.x);
    return 0;
  }
  throw KeyFileError("key file " + path + ": not a cartwell key file");
}

}  // namespace authd
