/*
 * Plays the buyer's side of a purchase over a blocking TCP socket and builds the bytes it sends. A
 * purchase sends the framed record, reads a first reply, checks the signed key message, encrypts
 * the card data under the key received, and reads the result; version 2 adds an acknowledgement
 * step. Socket methods report loss or timeout through their return values, while the connecting
 * constructor throws. The encoding functions hold no connection, so tests can also call them alone
 * to prepare, decode or alter card data.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace authd {

using oracle::TestRandom;

namespace {

// Every wait of the client is bounded by these.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  // Splits the limit into seconds and microseconds: 1500 ms gives 1 s and 500000 us. A timeout of
  // 0 would mean waiting without limit.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A fresh exponent for one block: 16 np - 10 bits, odd.
mpz_class block_exponent(size_t np) {
  // For np = 128 this draws 2038 bits. Setting bit 2037, the highest, fixes the length, and the
  // final OR makes the number odd.
  mpz_class k = TestRandom().get_z_bits(static_cast<unsigned>(16 * np - 10));
  mpz_setbit(k.get_mpz_t(), static_cast<unsigned>(16 * np - 11));
  return k | 1;
}

}  // namespace

WireClient::WireClient(const std::string& address, uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Only numeric IPv4 addresses pass. Checking before the socket is opened means this throw leaves
  // no descriptor to close.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) throw std::runtime_error("bad address " + address);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  set_timeouts(fd_, timeout);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because close may overwrite errno. The close is explicit since a constructor
    // that throws never runs the destructor.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(e));
  }
}

// The object now owns fd and closes it when destroyed.
WireClient::WireClient(int fd, std::chrono::milliseconds timeout) : fd_(fd) { set_timeouts(fd_, timeout); }

WireClient::~WireClient() { close(); }

void WireClient::reset() {
  if (fd_ < 0) return;
  linger l{1, 0};  // close with a reset, not an orderly end
  // Must be set before the close, since the linger setting decides how that close ends the
  // connection.
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

// Marking the descriptor -1 lets the destructor run after an explicit close or reset without
// closing a number that may since have been reused.
void WireClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WireClient::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Gathers n bytes across short reads. On false, bytes already taken are gone from the stream, so
// the caller cannot retry the same item.
bool WireClient::read_exact(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<int32_t> WireClient::read_int() {
  unsigned char b[4];
  if (!read_exact(b, 4)) return std::nullopt;
  return static_cast<int32_t>(ReadU32(b));
}

std::optional<Digits> WireClient::read_bigint(size_t max_digits) {
  auto n = read_int();
  // The count is checked before it sizes the allocation. The default limit of 512 digits allows
  // 8192 bits; a count of 0 gives an empty number.
  if (!n || *n < 0 || static_cast<size_t>(*n) > max_digits) return std::nullopt;
  Digits d(static_cast<size_t>(*n));
  for (auto& x : d) {
    auto v = read_int();
    if (!v) return std::nullopt;
    x = static_cast<uint16_t>(*v);
  }
  return d;
}

bool WireClient::wait_closed() {
  char buf[4096];
  for (;;) {
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return true;
    // A reset counts as closed.
    if (got < 0) return errno == ECONNRESET;  // a timeout is not a close
  }
}

std::optional<KeyMessage> read_key_message(WireClient& c) {
  KeyMessage m;
  // The order of this list is the order on the wire.
  for (Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) {
    auto v = c.read_bigint();
    if (!v) return std::nullopt;
    *d = std::move(*v);
  }
  return m;
}

// With y = g^x, the factor y^k put into c is cancelled by the g^k put into a, so each block still
// decrypts to the same plaintext. The 16 header bytes are copied because block count and sizes
// stay the same.
std::string rerandomize_card_data(const ElGamalKey& enc, const std::string& wire) {
  std::string out = wire.substr(0, 16);
  size_t np = ToDigits(enc.p).size();
  for (const auto& [a, c] : decode_card_blocks(wire)) {
    mpz_class k = block_exponent(np), gk, yk;
    mpz_powm(gk.get_mpz_t(), enc.g.get_mpz_t(), k.get_mpz_t(), enc.p.get_mpz_t());
    mpz_powm(yk.get_mpz_t(), enc.y.get_mpz_t(), k.get_mpz_t(), enc.p.get_mpz_t());
    PutDigits(out, ToDigits(mpz_class(a * gk % enc.p)));
    PutDigits(out, ToDigits(mpz_class(c * yk % enc.p)));
  }
  return out;
}

std::string encrypt_card_data(const ElGamalKey& enc, const std::string& plaintext) {
  size_t bits = mpz_sizeinbase(enc.p.get_mpz_t(), 2);
  // Whole bytes that fit below p: a 2048-bit key gives b = 255, so a block's value is under
  // 2^2040. 700 bytes of plaintext then make (700 + 254) / 255 = 3 blocks; empty plaintext makes
  // none, only the header.
  uint32_t b = static_cast<uint32_t>((bits - 1) / 8);
  uint32_t n = static_cast<uint32_t>((plaintext.size() + b - 1) / b);
  size_t np = ToDigits(enc.p).size();
  std::string out;
  for (uint32_t v : {n, static_cast<uint32_t>(np), static_cast<uint32_t>(plaintext.size()), b}) PutU32(out, v);
  mpz_class pm1 = enc.p - 1;
  for (uint32_t i = 0; i < n; ++i) {
    std::string block = plaintext.substr(size_t(i) * b, b);
    block.resize(b, '\0');
    mpz_class m, k, g, a, c;
    // The first byte is the least significant, so the zeros padding the last block do not change
    // its number.
    mpz_import(m.get_mpz_t(), block.size(), -1, 1, 0, 0, block.data());
    // Draws again until k shares no factor with p - 1. That number is even, so an even k could
    // never pass.
    do {
      k = block_exponent(np);
      mpz_gcd(g.get_mpz_t(), k.get_mpz_t(), pm1.get_mpz_t());
    } while (g != 1);
    mpz_powm(a.get_mpz_t(), enc.g.get_mpz_t(), k.get_mpz_t(), enc.p.get_mpz_t());
    mpz_powm(c.get_mpz_t(), enc.y.get_mpz_t(), k.get_mpz_t(), enc.p.get_mpz_t());
    // An all-zero block gives c = 0 whatever k is.
    c = c * m % enc.p;
    PutDigits(out, ToDigits(a));
    PutDigits(out, ToDigits(c));
  }
  return out;
}

// Walks the bytes by the counts they contain and does not compare them with the string's size, so
// the input must be complete.
std::vector<std::pair<mpz_class, mpz_class>> decode_card_blocks(const std::string& wire) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(wire.data());
  const uint32_t n = ReadU32(p);
  p += 16;  // the four header integers
  std::vector<std::pair<mpz_class, mpz_class>> pairs;
  for (uint32_t i = 0; i < n; ++i) {
    mpz_class v[2];
    for (auto& x : v) {
      Digits d(ReadU32(p));
      p += 4;
      for (auto& digit : d) digit = static_cast<uint16_t>(ReadU32(p)), p += 4;
      x = FromDigits(d);
    }
    pairs.emplace_back(v[0], v[1]);
  }
  return pairs;
}

std::string frame_request(const std::string& record) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(record.size()));
  return out + record;
}

std::string encode_request_record(const std::array<std::string, wire::kRequestFieldCount>& fields) {
  std::string out;
  for (const auto& f : fields) {
    char prefix[8];
    // The mask keeps the prefix at four hex digits: 17 bytes give 0011, and 65536 give 0000.
    std::snprintf(prefix, sizeof prefix, "%04x", static_cast<unsigned>(f.size() & 0xffff));
    out += prefix;
    out += f;
  }
  return out;
}

std::string encode_card_data(const CardDetails& c) {
  std::string out;
  for (int32_t word : {0, 1001, c.amount_cents}) {
    uint32_t v = static_cast<uint32_t>(word);
    // Low byte first: 1999 cents becomes CF 07 00 00. The strings follow the three words, each
    // ended by a zero byte.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  for (const std::string* s : {&c.vendor, &c.number, &c.expiry, &c.holder_name, &c.holder_address}) {
    out += *s;
    out.push_back('\0');
  }
  return out;
}

PurchaseOutcome run_purchase(const std::string& address, uint16_t port, const std::string& record,
                             const std::string& plaintext, const ElGamalKey& op,
                             std::chrono::milliseconds timeout, const std::string* encrypted) {
  PurchaseOptions o;
  o.protocol = 1;
  o.operator_public = &op;
  o.encrypted = encrypted;
  o.timeout = timeout;
  return run_purchase(address, port, record, plaintext, o);
}

PurchaseOutcome run_purchase(const std::string& address, uint16_t port, const std::string& record,
                             const std::string& plaintext, const PurchaseOptions& o) {
  PurchaseOutcome out;
  const std::chrono::milliseconds timeout = o.timeout;
  const std::string* encrypted = o.encrypted;
  // Returns a copy of the outcome so far, so replies that arrived before the failure stay visible.
  auto fail = [&out](const char* why) {
    out.failure = why;
    return out;
  };
  try {
    WireClient c(address, port, timeout);
    if (!c.send(frame_request(record))) return fail("request not sent");
    auto reply = c.read_int();
    if (!reply) return fail("no first reply");
    out.first_reply = *reply;
    // A refusal by the server is an answer, not a client failure: failure stays empty and the
    // caller reads first_reply.
    if (*reply != 0) return out;
    auto msg = read_key_message(c);
    if (!msg) return fail("no key message");
    // The key pointer for the chosen protocol must be set, as it is dereferenced here. Version 2's
    // check also takes the record.
    auto key = o.protocol == 2 ? CheckKeyMessageV2(*msg, *o.operator_public_2, record)
                               : CheckKeyMessage(*msg, *o.operator_public);
    if (!key) return fail("key message does not check");
    out.transaction = key->transaction;
    if (out.transaction == 0) return fail("transaction number 0");
    // A copy, because version 2 overwrites its first four bytes, low byte first: transaction 7
    // becomes 07 00 00 00. Shorter plaintext is left as it is.
    std::string plain = plaintext;
    // Version 2's card data names its transaction in its first word.
    if (o.protocol == 2 && plain.size() >= 4)
      for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>((out.transaction >> (8 * i)) & 0xff);
    // Prepared bytes go out untouched, so they keep the transaction word they were encrypted with.
    out.card_data = encrypted ? *encrypted : encrypt_card_data(key->enc, plain);
    if (!c.send(out.card_data)) return fail("card data not sent");
    auto result = c.read_int();
    if (!result) return fail("no result");
    out.result = *result;
    // Version 1 ends with the result, and version 2 has nothing to acknowledge unless the result
    // is 1.
    if (o.protocol != 2 || out.result != 1) return out;
    if (o.before_ack) o.before_ack();
    switch (o.ack) {
      case AckMode::Silent:
        if (!c.wait_closed()) return fail("the server kept the unacknowledged connection open");
        return out;
      case AckMode::Close:
        c.close();
        return out;
      case AckMode::Reset:
        c.reset();
        return out;
      case AckMode::Send:
      case AckMode::Wrong: {
        std::string ack;
        // XOR with a nonzero constant always yields a number other than the transaction's.
        uint32_t word = o.ack == AckMode::Send ? out.transaction : out.transaction ^ 0x5a5a;
        PutU32(ack, word);
        // Set before the send, so it is already true if the send or the wait for the confirmation
        // fails.
        if (o.acknowledged && o.ack == AckMode::Send) *o.acknowledged = true;
        if (!c.send(ack)) return fail("acknowledgement not sent");
        auto confirmation = c.read_int();
        if (!confirmation) return fail("no confirmation");
        out.confirmation = *confirmation;
      }
    }
  } catch (const std::exception& e) {
    // A failed connection ends up here too, so callers see it in failure and not as an exception.
    out.failure = e.what();
  }
  return out;
}

}  // namespace authd
