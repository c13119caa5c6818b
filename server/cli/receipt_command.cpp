// The receipt key and the receipts it signs, for the operator:
//   keygen's receipt pair (receipt.key PKCS#8 PEM 0600, receipt.pub SPKI PEM)
//   cartwell-authd receipt verify [--pub FILE] RECEIPT
// verify exits 0 only for a receipt whose signature by that key holds over
// its body and whose key line names that key; 1 for any other file.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/receipt_key.h"
#include "crypto/keyfile.h"
#include "crypto/p256_key.h"
#include "crypto/secure_memory.h"
#include "net/server.h"
#include "observe/log.h"
#include "wire/printable.h"
#include "wire/receipt.h"
#include "wire_layout.h"

namespace authd {

// Checks both halves before anything is written, so that one leftover file stops the run while the
// other is still untouched. With `force` nothing is checked.
void refuse_existing_receipt_key(const std::string& dir, bool force) {
  for (const char* name : {"/receipt.key", "/receipt.pub"}) {
    const std::string path = dir + name;
    if (!force && ::access(path.c_str(), F_OK) == 0)
      throw KeyFileError("key file " + path + ": already exists; refusing to replace a key (use --force)");
  }
}

// Generates a new P-256 pair and writes NAME.key, then NAME.pub, in `dir`. `force` is handed on to
// both writes; make_receipt_key looks for existing files before it calls this.
void write_p256_pair(const std::string& dir, const std::string& name, bool force) {
  const std::string priv = dir + "/" + name + ".key", pub = dir + "/" + name + ".pub";
  P256PrivateKey key = P256PrivateKey::generate();
  std::string pem = key.private_pem();
  // The PEM text holds the private key, so it is wiped on both ways out: here when the write
  // throws, and below when it succeeds.
  try {
    write_key_text(priv, pem, true, force);
  } catch (...) {
    wipe_string(pem);
    throw;
  }
  wipe_string(pem);
  write_key_text(pub, key.public_pem(), false, force);
  std::cout << "wrote " << priv << " and " << pub << "\n" << name << " key fingerprint " << key.fingerprint() << "\n";
}

void make_receipt_key(const std::string& dir, bool force) {
  refuse_existing_receipt_key(dir, force);
  write_p256_pair(dir, "receipt", force);
}

// Picks the key's path: --receipt-key wins and is returned without a look at the disk, so a
// mistyped path is not quietly taken for "no key". DIR/receipt.key counts only when it exists. An
// empty result means receipts are not signed.
std::string receipt_key_path(const Args& args) {
  if (args.has("receipt-key")) return args.get("receipt-key");
  const std::string dir = args.get("keys");
  if (!dir.empty() && ::access((dir + "/receipt.key").c_str(), F_OK) == 0) return dir + "/receipt.key";
  return "";
}

// Returns null only for an empty path, after a warning in the log; a caller must be ready for
// that.
std::shared_ptr<const P256PrivateKey> load_receipt_key(const std::string& path) {
  if (path.empty()) {
    LogLine(LogLevel::Warn, "no_receipt_key")
        .text("msg",
              "no receipt key (receipt.key in --keys DIR, or --receipt-key FILE): captured version-2 "
              "purchases get no receipt; make one with cartwell-authd keygen --receipt-only --out DIR")
        .text("receipt_key", "none");
    return nullptr;
  }
  return std::make_shared<const P256PrivateKey>(P256PrivateKey::load_file(path));
}

void reload_receipt_key(Server& server, const std::string& path) {
  // With no path there is nothing to read again, and load_receipt_key would return null, which the
  // log lines below dereference.
  if (path.empty()) return;
  try {
    // Loading comes before replacing, so a key that cannot be loaded throws past the replacement
    // and the server keeps the one it has.
    auto key = load_receipt_key(path);
    server.replace_receipt_key(key);
    LogLine(LogLevel::Info, "receipt_reload")
        .text("msg", "receipt key read again (" + key->fingerprint() + ")")
        .text("receipt_key", path)
        .text("receipt_fingerprint", key->fingerprint());
  } catch (const std::exception& e) {
    LogLine(LogLevel::Error, "receipt_reload_failed")
        .text("msg", "receipt key refused; the old one stays in use")
        .text("receipt_key", path)
        .text("error", e.what());
  }
}

namespace {

// r and s of a DER signature, strictly: what OpenSSL reads must encode
// back to the very bytes, so that one signature has one form.
std::optional<P256Signature> p256_signature_of_der(const std::string& der) {
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets this separate one.
  const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(der.size()));
  if (!sig) return std::nullopt;
  std::optional<P256Signature> out;
  unsigned char* again = nullptr;
  // Given a null pointer, i2d_ECDSA_SIG allocates the buffer itself; it is freed below with
  // OPENSSL_free.
  const int length = i2d_ECDSA_SIG(sig, &again);
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig, &r, &s);
  P256Signature p{};
  // The length is compared first, so memcmp runs only on equally long buffers and not after a
  // failed encoding. Trailing bytes after the signature make the lengths differ. BN_bn2binpad
  // fills up with leading zeros, so an r of 5 becomes 31 zero bytes and 05; a number too big for
  // 32 bytes gives -1 and the signature is refused.
  if (length == static_cast<int>(der.size()) && std::memcmp(der.data(), again, der.size()) == 0 &&
      BN_bn2binpad(r, p.r.data(), 32) == 32 && BN_bn2binpad(s, p.s.data(), 32) == 32)
    out = p;
  // r and s belong to `sig`, so it may be freed only after they are copied out.
  OPENSSL_free(again);
  ECDSA_SIG_free(sig);
  return out;
}

// The file's bytes, refused when it is longer than any receipt.
std::string read_receipt_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(printable(path) + ": cannot be read");
  // Room for one byte more than the limit: a file of exactly the limit passes, while a longer one
  // fills the extra byte and is caught below without being read whole.
  std::string text(static_cast<size_t>(wire::kMaxReceiptBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > static_cast<size_t>(wire::kMaxReceiptBytes))
    throw std::runtime_error(printable(path) + ": longer than any receipt");
  return text;
}

// Why a receipt is not valid, or empty when it is.
std::string receipt_problem(const std::string& text, const P256PublicKey& key) {
  std::optional<ReceiptParts> parts = split_receipt(text);
  if (!parts) return "not a receipt (no first line, or no signature line last)";
  // The key line must follow the first line directly: "key ", 16 characters of fingerprint and a
  // newline, 21 in all. Checking it before the signature lets a receipt from another key be
  // reported as that rather than as a bad signature.
  if (parts->body.compare(std::char_traits<char>::length(wire::kReceiptFirstLine), 4 + 16 + 1,
                          "key " + key.fingerprint() + "\n") != 0)
    return "signed by another receipt key than " + key.fingerprint();
  std::optional<P256Signature> sig = p256_signature_of_der(parts->der_signature);
  if (!sig) return "its signature is not a DER ECDSA signature";
  if (!key.verify(reinterpret_cast<const uint8_t*>(parts->body.data()), parts->body.size(), *sig))
    return "the signature does not hold";
  return "";
}

}  // namespace

// Options are parsed from argv[3], after "receipt" and "verify". Misuse throws UsageError, which
// main turns into exit status 2, apart from the 1 of a receipt that does not hold.
int run_receipt(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]) != "verify")
    throw UsageError("usage: cartwell-authd receipt verify [--pub FILE] RECEIPT");
  Args a(argc, argv, 3, "receipt");
  if (a.positional().size() != 1) throw UsageError("usage: cartwell-authd receipt verify [--pub FILE] RECEIPT");
  // The same path stands as --pub's default in the options table; change both together, or the
  // usage will show the wrong one.
  const std::string pub_path = a.get("pub", "/etc/cartwell-authd/receipt.pub");
  // Loaded outside the try below, so a failure with the key is reported by main and not as a
  // problem with the receipt.
  P256PublicKey key = P256PublicKey::load_file(pub_path);
  const std::string path = a.positional()[0];
  std::string text;
  try {
    text = read_receipt_file(path);
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd receipt: " << e.what() << "\n";
    return 1;
  }
  const std::string problem = receipt_problem(text, key);
  if (!problem.empty()) {
    std::cerr << "cartwell-authd receipt: " << printable(path) << ": " << problem << "\n";
    return 1;
  }
  std::cout << "receipt valid (receipt key " << key.fingerprint() << ")\n";
  return 0;
}

}  // namespace authd
