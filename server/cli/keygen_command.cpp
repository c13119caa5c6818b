// cartwell-authd keygen [--out DIR] [--operator-only | --encryption-only]
//                       [--encryption-bits N] [--force]
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <iostream>

#include "cli/args.h"
#include "cli/commands.h"
#include "crypto/elgamal_key.h"
#include "crypto/keyfile.h"
#include "wire/key_message.h"

namespace authd {
namespace {

constexpr unsigned kOperatorBits = 512;
// Twice the 112-bit strength of a 2048-bit group: a longer exponent would
// cost decryption time without adding security.
constexpr unsigned kEncryptionExponentBits = 256;

void make_dir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw KeyFileError("output directory " + dir + " is not a directory");
  }
  throw KeyFileError("cannot create output directory " + dir + ": " + std::strerror(errno));
}

// Fails before the (slow) search when a key would be refused anyway.
void refuse_existing(const std::string& path, bool force) {
  if (!force && ::access(path.c_str(), F_OK) == 0)
    throw KeyFileError("key file " + path + ": already exists; refusing to replace a key (use --force)");
}

void make_operator_key(const std::string& dir, bool force) {
  refuse_existing(dir + "/operator.key", force);
  refuse_existing(dir + "/operator.pub", force);
  ElGamalKey key = make_elgamal_key(kOperatorBits, kOperatorBits);
  write_key_file(dir + "/operator.key", key, KeyKind::OperatorPrivate, force);
  write_key_file(dir + "/operator.pub", key, KeyKind::OperatorPublic, force);
  std::cout << "wrote " << dir << "/operator.key and " << dir << "/operator.pub\n";
}

void make_encryption_key(const std::string& dir, unsigned bits, bool force) {
  refuse_existing(dir + "/encryption.key", force);
  ElGamalKey key = make_elgamal_key(bits, kEncryptionExponentBits);
  write_key_file(dir + "/encryption.key", key, KeyKind::EncryptionPrivate, force);
  std::cout << "wrote " << dir << "/encryption.key (" << bits << " bits)\n";
}

}  // namespace

int run_keygen(int argc, char** argv) {
  Args args(argc, argv, 2, {"out", "encryption-bits"},
            {"operator-only", "encryption-only", "force"});
  if (!args.positional().empty()) throw UsageError("keygen: unexpected argument " + args.positional()[0]);
  if (args.has("operator-only") && args.has("encryption-only"))
    throw UsageError("keygen: --operator-only and --encryption-only exclude each other");
  // The client refuses a smaller key and unpacks p, g and y from at most
  // 512 16-bit digits.
  unsigned bits = static_cast<unsigned>(
      args.get_int("encryption-bits", 2048, kMinEncryptionBits, kMaxServedModulusDigits * 16));
  std::string dir = args.get("out", ".");
  bool force = args.has("force");
  make_dir(dir);
  if (!args.has("encryption-only")) make_operator_key(dir, force);
  if (!args.has("operator-only")) make_encryption_key(dir, bits, force);
  return 0;
}

}  // namespace authd
