// cartwell-authd serve: loads and checks the keys, opens the store, serves.
#include <iostream>

#include <arpa/inet.h>
#include <netdb.h>
#include <systemd/sd-daemon.h>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/paths.h"
#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "crypto/secure_memory.h"
#include "net/server.h"
#include "store/sqlite_store.h"
#include "wire/key_message.h"

namespace authd {
namespace {

ElGamalKey load_key(const std::string& path, KeyKind kind, const char* what) {
  ElGamalKey key = read_key_file(path, kind);
  std::string problem = check_elgamal_key(key, true);
  if (!problem.empty()) throw KeyFileError("key file " + path + ": " + problem);
  size_t bits = mpz_sizeinbase(key.p.get_mpz_t(), 2), digits = (bits + 15) / 16;
  if (kind == KeyKind::OperatorPrivate && mpz_sizeinbase(key.p.get_mpz_t(), 2) != 512)
    throw KeyFileError(std::string("key file ") + path + ": the " + what + " must be 512 bits");
  // The client refuses a smaller key, and cannot unpack a larger one.
  if (kind == KeyKind::EncryptionPrivate && (bits < kMinEncryptionBits || digits > kMaxServedModulusDigits))
    throw KeyFileError(std::string("key file ") + path + ": the " + what + " must have " +
                       std::to_string(kMinEncryptionBits) + " to " + std::to_string(kMaxServedModulusDigits * 16) +
                       " bits");
  return key;
}

ServerKeys load_keys(const Args& args) {
  std::string dir = args.get("keys");
  std::string op = args.get("operator-key", dir.empty() ? "" : dir + "/operator.key");
  std::string enc = args.get("encryption-key", dir.empty() ? "" : dir + "/encryption.key");
  if (op.empty() || enc.empty())
    throw UsageError("give --keys DIR, or --operator-key FILE and --encryption-key FILE");
  return ServerKeys{load_key(op, KeyKind::OperatorPrivate, "operator signing key"),
                    load_key(enc, KeyKind::EncryptionPrivate, "encryption key")};
}

// The listener takes a numeric address; a host name is resolved here, once,
// so that the log says which address was bound.
std::string listen_address(const std::string& given) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, given.c_str(), buf) == 1 || inet_pton(AF_INET6, given.c_str(), buf) == 1) return given;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(given.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw UsageError("--listen " + given + ": cannot resolve it; give an address (127.0.0.1, 0.0.0.0, ::)");
  char text[INET6_ADDRSTRLEN] = "";
  const void* at = found->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  inet_ntop(found->ai_family, at, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

ServerConfig config_from(const Args& a) {
  ServerConfig c;
  c.listen = listen_address(a.get("listen", c.listen));
  c.port = static_cast<uint16_t>(a.get_int("port", c.port, 1, 65535));
  c.threads = static_cast<unsigned>(a.get_int("threads", 0, 1, 1024));
  c.max_connections = static_cast<size_t>(a.get_int("max-connections", 1024, 1, 100000));
  c.timeout = std::chrono::milliseconds(a.get_int("timeout", 30, 1, 3600) * 1000);
  c.request_timeout = std::chrono::milliseconds(a.get_int("request-timeout", 5, 1, 3600) * 1000);
  c.max_per_address = static_cast<size_t>(a.get_int("max-per-address", 32, 1, 100000));
  c.request_rate = static_cast<double>(a.get_int("request-rate", 10, 1, 1000000));
  c.request_burst = static_cast<double>(a.get_int("request-burst", 60, 1, 1000000));
  c.min_version = a.get_int("min-version", c.min_version, 0, 999999999);
  c.max_request_bytes = static_cast<uint32_t>(a.get_int("max-request-bytes", c.max_request_bytes, 256, 16 * 65539));
  return c;
}

}  // namespace

int run_serve(int argc, char** argv) {
  Args args(argc, argv, 2,
            {"keys", "operator-key", "encryption-key", "db", "listen", "port", "threads",
             "max-connections", "timeout", "min-version", "max-request-bytes", "request-timeout",
             "max-per-address", "request-rate", "request-burst",
             "acquirer-statement"},
            {});
  if (!args.positional().empty()) throw UsageError("unexpected argument " + args.positional()[0]);
  ServerConfig config = config_from(args);
  // Before any private key or card data is in memory: no core file may
  // carry them off.
  std::string hardening = disable_core_dumps();
  if (!hardening.empty()) {
    std::cerr << "cartwell-authd serve: " << hardening << "\n";
    return 1;
  }
  ServerKeys keys = load_keys(args);
  std::string db = args.get("db", default_db_path());
  make_directories(parent_of(db), 0750);
  SqliteStore store(db, true);
  SimulatedAcquirer acquirer = args.has("acquirer-statement") ? SimulatedAcquirer(args.get("acquirer-statement"))
                                                               : SimulatedAcquirer();
  Server server(config, keys, store, store, acquirer);
  try {
    server.bind();
  } catch (const std::system_error& e) {
    std::cerr << "cartwell-authd serve: cannot listen on " << config.listen << ":" << config.port << ": "
              << e.code().message() << "\n";
    return 1;
  }
  std::cerr << "cartwell-authd: listening on " << config.listen << ":" << config.port
            << ", operator key " << key_fingerprint_hex(keys.op, KeyKind::OperatorPrivate)
            << ", encryption key " << key_fingerprint_hex(keys.enc, KeyKind::EncryptionPrivate) << ", store " << db
            << ", card processor simulated (no card is charged)" << std::endl;
  // Under systemd (Type=notify): ready once listening. A no-op elsewhere.
  sd_notifyf(0, "READY=1\nSTATUS=listening on %s:%u", config.listen.c_str(), static_cast<unsigned>(config.port));
  server.run(true);
  std::cerr << "cartwell-authd: stopped (largest ledger commit: " << store.largest_batch() << " entries)"
            << std::endl;
  return 0;
}

}  // namespace authd
