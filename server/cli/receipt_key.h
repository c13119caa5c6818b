// keygen's receipt pair, beside the operator and encryption keys.
#pragma once

#include <memory>
#include <string>

#include "cli/args.h"
#include "crypto/p256_key.h"

namespace authd {

class Server;

// Throws KeyFileError when DIR holds receipt.key or receipt.pub and force
// is not set: called before any key is made, so that nothing is half made.
void refuse_existing_receipt_key(const std::string& dir, bool force);
// Writes a fresh P-256 pair as DIR/NAME.key (PKCS#8 PEM, 0600) and
// DIR/NAME.pub (SPKI PEM), the private text wiped after, and prints both
// names and "NAME key fingerprint F".
void write_p256_pair(const std::string& dir, const std::string& name, bool force);
// Writes DIR/receipt.key and DIR/receipt.pub (as above).
void make_receipt_key(const std::string& dir, bool force);

// serve's receipt key: --receipt-key FILE, else receipt.key in --keys DIR
// when it is there, else none (empty).
std::string receipt_key_path(const Args& args);
// The key at path (null for an empty path: version-2 purchases then get an
// empty receipt, which a warning line says). Throws for a file that is
// there but not a P-256 private key.
std::shared_ptr<const P256PrivateKey> load_receipt_key(const std::string& path);
// On SIGHUP: the key read again; a file that fails leaves the old one.
void reload_receipt_key(Server& server, const std::string& path);

}  // namespace authd
