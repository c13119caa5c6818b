// cartwell-authd serve: loads and checks the keys, opens the store, serves.
#include <asio/ip/address.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <unistd.h>
#include <netdb.h>
#include <systemd/sd-daemon.h>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/paths.h"
#include "authorize/gateway_processor.h"
#include "authorize/lost_charges.h"
#include "cli/receipt_key.h"
#include "console/console_server.h"
#include "crypto/elgamal_signature.h"
#include "crypto/key_fingerprint.h"
#include "crypto/keyfile.h"
#include "crypto/secure_memory.h"
#include "net/server.h"
#include "observe/log.h"
#include "observe/metrics.h"
#include "store/open_store.h"
#include "wire/key_message.h"

namespace authd {
namespace {

// The version-1 operator key: 512 bits (the component carries it as a
// fixed table of digits). Version 2's is a P-256 key.
constexpr size_t kOperatorBits = 512;

// Which size rule applies depends on kind: an operator key must match operator_bits exactly, an
// encryption key must lie in a range. Start-up and the SIGHUP handler both load the encryption key
// through here, so a key that could not start the server cannot be rotated in either.
ElGamalKey load_key(const std::string& path, KeyKind kind, const char* what, size_t operator_bits = kOperatorBits) {
  ElGamalKey key = read_key_file(path, kind);
  // An empty string means the key passed; otherwise the text says what is wrong and becomes the
  // end of the exception's message.
  std::string problem = check_elgamal_key(key, true);
  if (!problem.empty()) throw KeyFileError("key file " + path + ": " + problem);
  // The size is that of the modulus p. digits counts the 16-bit digits needed to hold it, rounded
  // up: 1024 bits give 1039 / 16 = 64 digits, 1025 bits give 1040 / 16 = 65.
  size_t bits = mpz_sizeinbase(key.p.get_mpz_t(), 2), digits = (bits + 15) / 16;
  if (kind == KeyKind::OperatorPrivate && bits != operator_bits)
    throw KeyFileError(std::string("key file ") + path + ": the " + what + " must be " +
                       std::to_string(operator_bits) + " bits");
  // The client refuses a smaller key, and cannot unpack a larger one.
  if (kind == KeyKind::EncryptionPrivate && (bits < kMinEncryptionBits || digits > kMaxServedModulusDigits))
    throw KeyFileError(std::string("key file ") + path + ": the " + what + " must have " +
                       std::to_string(kMinEncryptionBits) + " to " + std::to_string(kMaxServedModulusDigits * 16) +
                       " bits");
  return key;
}

// The version-2 operator key, P-256 in PKCS#8 PEM. One of the earlier
// 2048-bit kind is refused with the way to a new one: the components that
// trusted it are of a version 2 that no longer exists.
P256PrivateKey load_operator2_key(const std::string& path) {
  // Errors other than the earlier key kind pass through unchanged, so a missing or damaged file
  // keeps its own message.
  try {
    return P256PrivateKey::load_file(path);
  } catch (const KeyFileError& e) {
    std::string what = e.what();
    // The kind of failure is known by the wording of the message alone. If the text that load_file
    // throws changes, this search must change with it, or the advice about keygen is no longer
    // given.
    if (what.find("earlier ElGamal kind") == std::string::npos) throw;
    throw KeyFileError(what + "; version 2 now signs with P-256: make a new pair with cartwell-authd keygen " +
                       "--operator2-only --force --out DIR and build the component with its operator2.pub");
  }
}

// Paths only; load_keys reads the files. run_serve keeps the struct, because the SIGHUP handler
// takes enc from it and the start line logs the paths.
struct KeyPaths {
  std::string op, enc, op2;  // op2 empty: no version-2 key
};

// A file named by its own option wins over the one in --keys DIR, key by key: --keys K with
// --encryption-key E gives K/operator.key and E.
KeyPaths key_paths(const Args& args) {
  std::string dir = args.get("keys");
  // Without --keys the fallback is empty rather than "/operator.key", so that the check below
  // finds the missing path instead of a later open failing in the root directory.
  KeyPaths k{args.get("operator-key", dir.empty() ? "" : dir + "/operator.key"),
             args.get("encryption-key", dir.empty() ? "" : dir + "/encryption.key"), args.get("operator-key-2")};
  if (k.op.empty() || k.enc.empty())
    throw UsageError("give --keys DIR, or --operator-key FILE and --encryption-key FILE");
  // DIR's version-2 key is used when it is there; one named is required.
  if (!args.has("operator-key-2") && !dir.empty() && ::access((dir + "/operator2.key").c_str(), F_OK) == 0)
    k.op2 = dir + "/operator2.key";
  return k;
}

// A file that fails its checks throws out of here and ends the start-up. A null op2 is how the
// rest of run_serve knows that version 2 cannot be served.
ServerKeys load_keys(const KeyPaths& k) {
  ServerKeys keys{load_key(k.op, KeyKind::OperatorPrivate, "operator signing key"),
                  load_key(k.enc, KeyKind::EncryptionPrivate, "encryption key"), nullptr};
  if (!k.op2.empty()) keys.op2 = std::make_shared<const P256PrivateKey>(load_operator2_key(k.op2));
  return keys;
}

// Size of the modulus p, in the signed type the log fields are given.
int64_t bits_of(const ElGamalKey& key) { return static_cast<int64_t>(mpz_sizeinbase(key.p.get_mpz_t(), 2)); }

// Holds the console's address as well as the metrics one; both options are parsed by
// metrics_address.
struct MetricsAddress {
  std::string address;
  uint16_t port = 0;
};

// "PORT" (on loopback), "ADDR:PORT" or "[V6ADDR]:PORT".
MetricsAddress metrics_address(const std::string& text, const char* option = "--metrics") {
  MetricsAddress m{"127.0.0.1", 0};
  std::string port = text;
  // The last colon splits the text, since an IPv6 address has colons of its own: "[::1]:9100"
  // gives "[::1]" and "9100", and the brackets come off below. A bare "::1" splits into ":" and
  // "1" and is refused, as ":" is no address.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    m.address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (m.address.size() >= 2 && m.address.front() == '[' && m.address.back() == ']')
      m.address = m.address.substr(1, m.address.size() - 2);
    asio::error_code ec;
    // The error_code form does not throw, so a bad address ends as a usage error that names the
    // option. Host names are refused here, unlike in --listen, because nothing resolves them.
    asio::ip::make_address(m.address, ec);
    if (ec || m.address.empty())
      throw UsageError(std::string(option) + ": '" + m.address + "' is not an IP address (give ADDR:PORT or PORT)");
  }
  // The range 1 to 65535 is enforced before the cast, so the value fits in 16 bits. The option's
  // name goes into the label so that a message can tell --console from --metrics.
  m.port = static_cast<uint16_t>(parse_int(port, (std::string(option) + " port").c_str(), 1, 65535));
  return m;
}

// Runs before the keys and the store are opened, so that lines logged from then on have the chosen
// level and format. An unknown name is a usage error, not a fall back to the defaults.
void configure_logging(const Args& a) {
  auto level = parse_log_level(a.get("log-level", "info"));
  if (!level) throw UsageError("--log-level: give debug, info, warn or error");
  auto format = parse_log_format(a.get("log-format", "text"));
  if (!format) throw UsageError("--log-format: give text or json");
  configure_log(*level, *format);
}

// The listener takes a numeric address; a host name is resolved here, once,
// so that the log says which address was bound.
std::string listen_address(const std::string& given) {
  // Sixteen bytes hold an IPv6 address, the larger of the two kinds. The bytes themselves are not
  // used: the parse only decides whether the text is already numeric, in which case it is returned
  // as given and no resolver is asked.
  unsigned char buf[16];
  if (inet_pton(AF_INET, given.c_str(), buf) == 1 || inet_pton(AF_INET6, given.c_str(), buf) == 1) return given;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first address found is used, even if the name has several.
  if (getaddrinfo(given.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw UsageError("--listen " + given + ": cannot resolve it; give an address (127.0.0.1, 0.0.0.0, ::)");
  char text[INET6_ADDRSTRLEN] = "";
  // sin_addr and sin6_addr lie at different offsets, so the cast has to follow the family of the
  // result before inet_ntop may read it.
  const void* at = found->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  inet_ntop(found->ai_family, at, text, sizeof text);
  // The list is freed only after inet_ntop has written the address into text, because at points
  // into it.
  freeaddrinfo(found);
  return text;
}

}  // namespace

// The credentials come from an owner-only file, checked as the key files
// are, and are never echoed.
std::unique_ptr<CardProcessor> card_processor(const Args& a, const std::string& identity) {
  // Shared by serve and by transactions refund, so both hold to the same option rules. An option
  // from this list without --processor is an error: otherwise a forgotten --processor would
  // quietly run against the simulated acquirer.
  static const char* const kGatewayOnly[] = {"processor-credentials", "processor-ca",
                                             "processor-cert",        "processor-cert-key",
                                             "processor-identity",    "processor-connect-timeout",
                                             "processor-timeout",     "processor-settle-time"};
  if (!a.has("processor")) {
    for (const char* o : kGatewayOnly)
      if (a.has(o)) throw UsageError(std::string("--") + o + " needs --processor URL");
    if (a.has("acquirer-statement")) return std::make_unique<SimulatedAcquirer>(a.get("acquirer-statement"));
    // The refund command does not get here: it insists on --acquirer-statement or --processor
    // before it calls.
    return std::make_unique<SimulatedAcquirer>();
  }
  if (a.has("acquirer-statement")) throw UsageError("--acquirer-statement is the simulator's; not with --processor");
  if (!a.has("processor-credentials"))
    throw UsageError("--processor needs --processor-credentials FILE (owner-only: a token or USER:PASSWORD)");
  // True when exactly one of the two is given.
  if (a.has("processor-cert") != a.has("processor-cert-key"))
    throw UsageError("--processor-cert and --processor-cert-key go together");
  GatewayConfig g;
  g.url = a.get("processor");
  // The URL and the identity are checked before the credentials are read. Their
  // std::invalid_argument is turned into UsageError, so that a bad value is reported as a wrong
  // option.
  try {
    check_gateway_url(g.url);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  // The identity passed in is a fallback; --processor-identity wins. serve passes its operator
  // key's fingerprint, and the refund command must arrive at the same name to find serve's charges
  // at the gateway.
  g.identity = a.get("processor-identity", identity);
  try {
    check_gateway_identity(g.identity);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  g.credentials = read_private_file(a.get("processor-credentials"), "credentials file");
  if (a.has("processor-cert-key")) {
    std::string key = read_private_file(a.get("processor-cert-key"), "client certificate key");
    wipe_string(key);  // libcurl reads it itself; only its mode is checked here
    g.cert_file = a.get("processor-cert");
    g.cert_key_file = a.get("processor-cert-key");
  }
  g.ca_file = a.get("processor-ca");
  g.connect_timeout = std::chrono::seconds(a.get_int("processor-connect-timeout", 5, 1, 600));
  g.request_timeout = std::chrono::seconds(a.get_int("processor-timeout", 15, 1, 600));
  g.settle_time = std::chrono::seconds(a.get_int("processor-settle-time", 30, 1, 3600));
  return std::make_unique<GatewayProcessor>(std::move(g));
}

namespace {

// Turns options into settings before a key or database is touched, so a value out of range stops
// the start early. Resolving a --listen host name happens here too, and may wait on the resolver.
ServerConfig config_from(const Args& a) {
  ServerConfig c;
  c.listen = listen_address(a.get("listen", c.listen));
  c.port = static_cast<uint16_t>(a.get_int("port", 1, 65535));
  // 0 stands for --threads not given and lies outside the accepted 1 to 1024; run_serve then logs
  // the machine's own thread count.
  c.threads = static_cast<unsigned>(a.get_int("threads", 0, 1, 1024));
  c.max_connections = static_cast<size_t>(a.get_int("max-connections", 1, 100000));
  // The time options are in seconds and the settings in milliseconds: --timeout 30 becomes 30000.
  // The start line divides by 1000 again for the times it logs.
  c.timeout = std::chrono::milliseconds(a.get_int("timeout", 1, 3600) * 1000);
  c.request_timeout = std::chrono::milliseconds(a.get_int("request-timeout", 1, 3600) * 1000);
  c.max_per_address = static_cast<size_t>(a.get_int("max-per-address", 1, 100000));
  c.request_rate = static_cast<double>(a.get_int("request-rate", 1, 1000000));
  c.request_burst = static_cast<double>(a.get_int("request-burst", 1, 1000000));
  c.min_version = a.get_int("min-version", 0, 999999999);
  // 2 turns version 1 off and needs a version-2 key. That is checked in run_serve, once the keys
  // are loaded.
  c.min_protocol = static_cast<int>(a.get_int("min-protocol", 1, 2));
  c.ack_timeout = std::chrono::milliseconds(a.get_int("ack-timeout", 1, 86400) * 1000);
  c.capture_timeout = std::chrono::milliseconds(a.get_int("capture-timeout", 1, 3600) * 1000);
  c.max_request_bytes = static_cast<uint32_t>(a.get_int("max-request-bytes", 256, 16 * 65539));
  return c;
}

}  // namespace

// Works in a fixed order: options, core dumps off, keys, store, card processor, server, listeners,
// then run. Bad options throw UsageError; a port that cannot be had prints a line and returns 1.
// Later objects hold references to earlier ones, so the order of the declarations matters: locals
// are destroyed in reverse, the server before the processor and the store.
int run_serve(int argc, char** argv) {
  Args args(argc, argv, 2, "serve");
  if (!args.positional().empty()) throw UsageError("unexpected argument " + args.positional()[0]);
  ServerConfig config = config_from(args);
  configure_logging(args);
  std::optional<MetricsAddress> metrics_at;
  if (args.has("metrics")) metrics_at = metrics_address(args.get("metrics"));
  std::optional<MetricsAddress> console_at;
  if (args.has("console")) console_at = metrics_address(args.get("console"), "--console");
  // The token turns the console on; --console only says where it listens.
  const bool console_on = args.has("console-token");
  if (!console_on && (console_at || args.has("console-refunds")))
    throw UsageError("--console and --console-refunds need --console-token FILE");
  if (console_on && !console_at && !metrics_at)
    throw UsageError("--console-token: give --console [ADDR:]PORT, or --metrics to serve the console there");
  // The console shares the metrics listener unless given one of its own.
  const bool console_serves_metrics = console_on && !console_at;
  // From here on console_at is set whenever the console is on, and the code that builds the
  // endpoint relies on that.
  if (console_serves_metrics) console_at = metrics_at;
  if (console_at && metrics_at && !console_serves_metrics && console_at->address == metrics_at->address &&
      console_at->port == metrics_at->port)
    throw UsageError("--console: the same address as --metrics; leave --console out to share it");
  // Before any private key or card data is in memory: no core file may
  // carry them off.
  std::string hardening = disable_core_dumps();
  // The text is the reason for a failure, empty on success. The server does not start without this
  // protection.
  if (!hardening.empty()) {
    std::cerr << "cartwell-authd serve: " << hardening << "\n";
    return 1;
  }
  KeyPaths paths = key_paths(args);
  ServerKeys keys = load_keys(paths);
  // Can only be asked after load_keys, because the key may have come from operator2.key in DIR
  // without being named.
  if (config.min_protocol == 2 && !keys.op2) {
    std::cerr << "cartwell-authd serve: --min-protocol 2 needs a version-2 operator key (--operator-key-2 FILE, or "
                 "operator2.key in --keys DIR)\n";
    return 1;
  }
  // The operator key's table of g0's powers is made now, not by the first
  // purchase that signs with it.
  (void)nonce_power_for(keys.op);
  std::string db = args.get("db", default_db_path());
  std::unique_ptr<ServerStore> opened = open_database(db, StoreUse::Serve);
  // opened owns the store; this reference is what the server, the health checks and the SIGHUP
  // handler share, so opened must outlive them.
  ServerStore& store = *opened;
  std::unique_ptr<CardProcessor> acquirer =
      card_processor(args, key_fingerprint_hex(keys.op, KeyKind::OperatorPrivate));
  // The one store fills two of the server's parameters.
  Server server(config, keys, store, store, *acquirer);
  const std::string receipt_path = receipt_key_path(args);
  std::shared_ptr<const P256PrivateKey> receipt_key = load_receipt_key(receipt_path);
  server.replace_receipt_key(receipt_key);
  // Authorizations a previous run left without their acknowledgement are
  // voided when due, whichever versions this run serves.
  size_t left_over = server.recover_unacknowledged();
  // Version 1 has no voids: its charges left pending with a gateway are
  // settled by the gateway's status query instead, once no connection can
  // still be asking about them.
  std::unique_ptr<LostCharges> lost_charges;
  // The cast gives null for the simulated acquirer, and lost_charges then stays empty. Declared
  // after the store and the processor it refers to, it is destroyed before them.
  if (auto* gateway = dynamic_cast<GatewayProcessor*>(acquirer.get()))
    lost_charges = std::make_unique<LostCharges>(store, *gateway, gateway->longest_authorize());
  std::string listen = config.listen + ":" + std::to_string(config.port);
  try {
    // Binding apart from run lets a port in use end the start with a clear message, before the
    // start line and before systemd is told the service is ready.
    server.bind();
  } catch (const std::system_error& e) {
    std::cerr << "cartwell-authd serve: cannot listen on " << listen << ": " << e.code().message() << "\n";
    return 1;
  }
  std::string metrics_text = "off";
  // When shared, no metrics listener is opened here: the console's server is told to answer for
  // metrics through console_serves_metrics.
  if (metrics_at && console_serves_metrics) {
    metrics_text = metrics_at->address + ":" + std::to_string(metrics_at->port) + " (with the console)";
  } else if (metrics_at) {
    metrics_text = metrics_at->address + ":" + std::to_string(metrics_at->port);
    try {
      server.serve_metrics(metrics_at->address, metrics_at->port,
                           [&store](std::string& why) { return store.writable(why); });
    } catch (const std::system_error& e) {
      std::cerr << "cartwell-authd serve: cannot serve metrics on " << metrics_text << ": " << e.code().message()
                << "\n";
      return 1;
    }
  }
  // A new encryption key from the same file, checked as at start-up; a
  // file that fails the checks leaves the old key serving. The line names
  // the fingerprint before and after, so an operator sees whether the
  // rotation took (a copy of the old file reread says "unchanged").
  // The handler may be copied before each call: the fingerprint in service
  // lives beside it, not in it.
  auto serving_fp = std::make_shared<std::string>(key_fingerprint_hex(keys.enc, KeyKind::EncryptionPrivate));
  // Rereads the catalog, the encryption key and the receipt key; a new operator key needs a
  // restart. server and store are captured by reference, so the handler must not be called after
  // run_serve returns, while the paths are copies.
  server.on_hangup([&server, &store, enc_path = paths.enc, serving_fp, receipt_path] {
    std::string& serving = *serving_fp;
    LogLine(LogLevel::Info, "signal").text("signal", "SIGHUP");
    // Outside the try below and before it: the catalog is read again even when the key file is
    // then refused.
    store.refresh_catalog();
    try {
      ElGamalKey enc = load_key(enc_path, KeyKind::EncryptionPrivate, "encryption key");
      std::string now = key_fingerprint_hex(enc, KeyKind::EncryptionPrivate);
      const bool same = now == serving;
      // An unchanged key is not swapped in again, but still counts as a successful reload in the
      // metrics.
      if (!same) server.replace_encryption_key(enc);
      metrics().key_reload(true);
      metrics().key_in_service("encryption", now);
      LogLine(LogLevel::Info, "reload")
          .text("msg", (same ? "encryption key unchanged (" + now + ")"
                             : "encryption key replaced: " + serving + " -> " + now) +
                           "; catalog read again")
          .text("encryption_key", enc_path)
          .field("encryption_key_bits", bits_of(enc))
          .text("previous_encryption_fingerprint", serving)
          .text("encryption_fingerprint", now)
          .text("encryption_key_changed", same ? "no" : "yes");
      // Last, because the log line above still needs the old fingerprint. If something throws
      // before this, serving keeps naming the old key.
      serving = now;
    } catch (const std::exception& e) {
      // load_key throws before replace_encryption_key is reached, so a refused file has changed
      // nothing in the server.
      metrics().key_reload(false);
      LogLine(LogLevel::Error, "reload_failed")
          .text("msg", "new encryption key refused; the old one (" + serving + ") stays in use")
          .text("encryption_key", enc_path)
          .text("encryption_fingerprint", serving)
          .text("error", e.what());
    }
    // After the encryption key's line: the receipt key's has its own event.
    reload_receipt_key(server, receipt_path);
  });
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. This value
  // is for the start line; the server was given config itself.
  unsigned threads = config.threads ? config.threads : std::max(1u, std::thread::hardware_concurrency());
  const std::string op_fingerprint = key_fingerprint_hex(keys.op, KeyKind::OperatorPrivate);
  const std::string enc_fingerprint = key_fingerprint_hex(keys.enc, KeyKind::EncryptionPrivate);
  // "none" is text for the log and the console; the metrics get a version-2 or receipt key only
  // when there is one.
  const std::string op2_fingerprint = keys.op2 ? keys.op2->fingerprint() : "none";
  metrics().key_in_service("operator", op_fingerprint);
  metrics().key_in_service("encryption", enc_fingerprint);
  if (keys.op2) metrics().key_in_service("operator_2", op2_fingerprint);
  if (receipt_key) metrics().key_in_service("receipt", receipt_key->fingerprint());
  metrics().ack_timeout(config.ack_timeout.count() / 1000);
  // The first case implies a version-2 key, since --min-protocol 2 without one has already
  // returned 1. With a minimum of 1 the key alone decides between "1,2" and "1".
  std::string protocols = config.min_protocol == 2 ? "2" : keys.op2 ? "1,2" : "1";
  std::string protocol_text =
      config.min_protocol == 2 ? "protocol 2 only (version-1 requests refused 20006)"
      : keys.op2 ? "protocols 1 and 2"
                 : "protocol 1 only (no version-2 operator key: version-2 requests refused 20006)";
  if (!keys.op2) {
    // Components speak version 2 unless told otherwise: without its key
    // this server refuses them all, which a notice line would hide.
    std::string dir = args.get("keys");
    // Without --keys there is no directory to name, so the suggested command shows the word DIR
    // for the operator to fill in.
    std::string where = dir.empty() ? "DIR" : dir;
    LogLine(LogLevel::Warn, "protocol_1_only")
        .text("msg", "no version-2 operator key" + (dir.empty() ? std::string() : " (" + dir + "/operator2.key)") +
                         ": version-2 components, the default, will be refused with 20006; make the key with "
                         "cartwell-authd keygen --operator2-only --out " +
                         where + ", build the component with its operator2.pub, and restart")
        .text("operator_key_2", "none");
  }
  std::unique_ptr<console::Console> web_console;
  // Declared after web_console, which it refers to, so that it is destroyed first.
  std::unique_ptr<console::ConsoleServer> console_server;
  std::string console_text = "off";
  if (console_on) {
    console::ConsoleSettings settings;
    // An unreadable token file ends the start with 1 rather than bringing the console up without a
    // token.
    try {
      settings.token = console::read_token_file(args.get("console-token"));
    } catch (const std::exception& e) {
      std::cerr << "cartwell-authd serve: " << e.what() << "\n";
      return 1;
    }
    settings.refunds = args.has("console-refunds");
    settings.version = CARTWELL_AUTHD_VERSION;
    settings.key_fingerprints = {{"operator (version 1)", op_fingerprint},
                                 {"operator (version 2)", op2_fingerprint},
                                 {"encryption (at start-up; SIGHUP may have replaced it)", *serving_fp}};
    settings.healthy = [&store](std::string& why) { return store.writable(why); };
    // Asks the store on each call. The last row listed for the transaction is the one used; no
    // row, or an empty receipt, gives nullopt so that the caller can tell there is none.
    settings.receipt_of = [&store](uint32_t txn) -> std::optional<std::string> {
      LedgerFilter f;
      f.transaction = txn;
      std::vector<LedgerEntry> rows = store.list(f);
      if (rows.empty() || rows.back().receipt.empty()) return std::nullopt;
      return rows.back().receipt;
    };
    // settings is moved from and must not be used after this. The console works on the same store
    // and card processor as the server.
    web_console = std::make_unique<console::Console>(std::move(settings), store, *acquirer);
    console_text = console_at->address + ":" + std::to_string(console_at->port);
    try {
      // The endpoint is taken in the constructor, inside the try, so that a port in use is
      // reported here; requests are served from start() on.
      console_server = std::make_unique<console::ConsoleServer>(
          *web_console, asio::ip::tcp::endpoint(asio::ip::make_address(console_at->address), console_at->port),
          console_serves_metrics, [&store](std::string& why) { return store.writable(why); });
    } catch (const std::system_error& e) {
      std::cerr << "cartwell-authd serve: cannot serve the console on " << console_text << ": " << e.code().message()
                << "\n";
      return 1;
    }
    console_server->start();
  }
  // Written only once the listeners asked for are up, as each failure above has returned. Key
  // sizes and fingerprints are those loaded at start-up; later encryption keys appear in the
  // reload lines.
  LogLine(LogLevel::Notice, "start")
      .text("msg", "listening on " + listen + ", " + protocol_text + ", operator key " + op_fingerprint +
                       (keys.op2 ? ", version-2 operator key " + op2_fingerprint : std::string()) +
                       ", encryption key " + enc_fingerprint + ", store " + store.describe() + ", card processor " +
                       acquirer->describe())
      .text("listen", listen)
      .text("protocols", protocols)
      .field("ack_timeout_seconds", config.ack_timeout.count() / 1000)
      .field("capture_timeout_seconds", config.capture_timeout.count() / 1000)
      .field("unacknowledged_left_over", static_cast<int64_t>(left_over))
      .text("operator_key", paths.op)
      .field("operator_key_bits", bits_of(keys.op))
      .text("operator_fingerprint", op_fingerprint)
      .text("operator_key_2", keys.op2 ? paths.op2 : "none")
      .field("operator_key_2_bits", keys.op2 ? 256 : 0)
      .text("operator_2_fingerprint", op2_fingerprint)
      .text("encryption_key", paths.enc)
      .field("encryption_key_bits", bits_of(keys.enc))
      .text("encryption_fingerprint", enc_fingerprint)
      .text("receipt_key", receipt_key ? receipt_path : "none")
      .text("receipt_fingerprint", receipt_key ? receipt_key->fingerprint() : "none")
      .text("store", store.describe())
      .text("card_processor", args.has("processor") ? "gateway" : "simulated")
      .text("processor_url", args.get("processor"))
      .field("threads", threads)
      .text("metrics", metrics_text)
      .text("console", console_text)
      .text("console_refunds", args.has("console-refunds") ? "yes" : "no");
  // Under systemd (Type=notify): ready once listening. A no-op elsewhere.
  sd_notifyf(0, "READY=1\nSTATUS=listening on %s", listen.c_str());
  // Blocks until the server stops. The console is stopped after it, while the store and processor
  // it uses still exist.
  server.run(true);
  if (console_server) console_server->stop();
  // largest_batch is read after the run, so it covers the commits of the whole of it.
  LogLine(LogLevel::Notice, "stopped")
      .text("msg", "stopped")
      .field("largest_commit_entries", static_cast<int64_t>(store.largest_batch()));
  return 0;
}

}  // namespace authd
