// cartwell-authd-load: drives a cartwell-authd with purchases and prints
// authorizations per second and latency percentiles, beside the server's
// own crypto limit per core and `openssl speed rsa2048` measured in the
// same run.
//
//   cartwell-authd-load --keys DIR [--spawn PATH --server-threads N]
//                       [--address 127.0.0.120] [--seconds 10] [--client-threads 2]
//                       [--mode closed|open|sweep] [--concurrency 500] [--rate N]
//                       [--max-in-flight 4000] [--openssl PATH | --no-openssl]
//                       [--protocol 2|1|both] [--server-cpus LIST] [--client-cpus LIST]
//
// --protocol: the exchange's version the buyers speak (2, the default; 1;
// or both: the same runs in version 1, then version 2, against the same
// server, one after the other). Version 2 needs operator2.key in DIR.
//
// closed (the default): --concurrency purchases in flight, each started
// when one ends; it measures capacity, but a slow server slows its own
// load down and hides its queue. open: purchases started at --rate per
// second on a fixed schedule whatever the server does, each one's latency
// measured from its intended start, so time spent waiting behind a slow
// server (or behind the generator's own in-flight limit) counts. sweep: a
// closed-loop run measures the capacity, then open-loop runs at 50 %, 80 %
// and 95 % of it, one table.
//
// --server-cpus and --client-cpus (CPU lists such as 0-7 or 0-3,8) place
// the spawned server (and `openssl speed` and the crypto reference, which
// stand for one of its cores) and this generator's own threads, so that
// each side can have cores of its own; the header prints what each
// process was given, read back from the kernel, and every run prints the
// machine's load average at its start and end.
//
// With --spawn it starts PATH serve on --address with a fresh database and
// the keys in DIR (operator.key, operator.pub, encryption.key), and stops it
// afterwards. Addresses are loopback only (127.0.0.0/8): this program
// loads a server, it is not for other people's. The server refuses card data it has accepted before, so every
// purchase sends a fresh encryption, made cheaply from one (see
// FreshCardData); the buyers are connections driven by one epoll loop per
// client thread, so the load generator's own cost per purchase stays small
// beside the server's. The records are the component's own
// (BuildPurchaseRequest, SerializeCardData); the exchange is this
// program's own, since the component's session is one blocking purchase
// per thread and hundreds of buyers share a few threads here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/args.h"
#include "cpu_list.h"
#include "crypto/decryptor.h"
#include "crypto/keyfile.h"
#include "crypto/random_source.h"
#include "purchase_order.h"
#include "wire/key_message.h"
#include "wire/purchase_request.h"
#include "wire_client.h"
#include "wire_layout.h"

using namespace authd;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kPort = wire::kPort;

// The records of one purchase, built by the component's own code, as every
// simulated buyer sends them.
PurchaseOrder load_order() {
  PurchaseOrder o;
  o.userName = o.cardholderName = "Load Buyer";
  o.userAddress = o.cardholderAddress = "1 Main St";
  o.userPhone = o.cardholderPhone = "555-0100";
  o.companyName = "Load Inc";
  o.price = "19.99";
  o.cardNumber = "4111111111111111";
  o.productId = "Zorin";
  o.vendorId = "ACME";
  o.expiry = "12/39";
  o.additional = "load";
  o.email = "load@example.com";
  return o;
}

// The component's record, with field 15 naming `protocol`'s version.
std::string record(int protocol) {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  auto fields = parse_purchase_request(request.bytes);
  if (!fields) throw std::runtime_error("the component's request does not parse");
  std::array<std::string, wire::kRequestFieldCount> copy = fields->fields;
  copy[wire::kClientVersion] = protocol == 2 ? "200" : "100";
  return encode_request_record(copy);
}

std::string plaintext() {
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(load_order(), request, card);
  std::vector<uint8_t> bytes = SerializeCardData(card);
  return std::string(bytes.begin(), bytes.end());
}

// Server-side work of one transaction on one core: signing (Va in version
// 1; both digests under the 2048-bit key in version 2) and decrypting the
// card data blocks.
double crypto_per_second(const ElGamalKey& op, const ElGamalKey* op2, const ElGamalKey& enc,
                         const std::string& encrypted, const std::string& request) {
  KeyMessageBuilder builder(op, enc);
  std::optional<KeyMessageBuilderV2> builder2;
  if (op2) builder2.emplace(*op2, enc);
  BlockDecryptor dec(enc);
  const auto pairs = decode_card_blocks(encrypted);
  int rounds = 0;
  auto start = SteadyClock::now();
  while (SteadyClock::now() - start < std::chrono::seconds(2)) {
    std::string msg = builder2 ? builder2->build(static_cast<uint32_t>(rounds + 1), request)
                               : builder.build(static_cast<uint32_t>(rounds + 1));
    std::string out;
    for (auto& [a, c] : pairs) dec.decrypt(a, c, out);
    ++rounds;
  }
  return rounds / std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Runs argv (no shell: the paths come from the command line) and waits.
int run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server this run started on a fresh database: stopped, and its database
// removed, however the run ends (a failed first purchase included).
class SpawnedServer {
 public:
  SpawnedServer(const std::string& path, const std::string& keys, const std::string& address, int threads,
                const cpu_set_t& cpus) {
    char dir[] = "/tmp/cw-authd-load-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    std::string db = dir_ + "/ledger.db";
    if (run_and_wait({path, "catalog", "add", "ACME", "Zorin", "1999", "--db", db}) != 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("catalog add failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      // A generator stopped by a signal takes its server with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (!pin(cpus)) {
        const char msg[] = "cartwell-authd-load: the server's CPUs could not be set\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(126);
      }
      std::string t = std::to_string(threads);
      execl(path.c_str(), path.c_str(), "serve", "--keys", keys.c_str(), "--db", db.c_str(), "--listen",
            address.c_str(), "--threads", t.c_str(), "--max-connections", "4096",
            // Every client here shares one address: lift its limits.
            "--max-per-address", "4096", "--request-rate", "1000000", "--request-burst", "1000000",
            // A line per purchase would cost the server more than the load measures.
            "--log-level", "warn", nullptr);
      _exit(127);
    }
  }
  ~SpawnedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Fresh encryptions of one card data at two modular multiplications each:
// every block (a, c) = (g^k, y^k m) moves on to (a g^r, c y^r), the
// encryption of the same m under k + r, with an `a` never sent before.
// Version 2's card data names its transaction in the first word, the low
// 32 bits of block 0's m (whose template holds 0 there): c of block 0 is
// multiplied by (m0 + T) / m0 = 1 + T / m0, one more multiplication. One
// per client thread, each from its own encryption and its own r, so no
// lock is taken per purchase; the numbers are worked on in place, so none
// is allocated either.
class FreshCardData {
 public:
  FreshCardData(const ElGamalKey& enc, const std::string& wire, const std::string& plaintext)
      : p_(enc.p), header_(wire.substr(0, 16)), pairs_(decode_card_blocks(wire)) {
    mpz_class r = random_exact_bits(256);
    mpz_powm(step_a_.get_mpz_t(), enc.g.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
    mpz_powm(step_c_.get_mpz_t(), enc.y.get_mpz_t(), r.get_mpz_t(), p_.get_mpz_t());
    size_t block = (mpz_sizeinbase(p_.get_mpz_t(), 2) - 1) / 8;
    std::string first = plaintext.substr(0, block);
    mpz_class m0;
    mpz_import(m0.get_mpz_t(), first.size(), -1, 1, 0, 0, first.data());
    if (mpz_invert(m0_inverse_.get_mpz_t(), m0.get_mpz_t(), p_.get_mpz_t()) == 0)
      throw std::runtime_error("card data block 0 has no inverse");
    digits_.resize((mpz_sizeinbase(p_.get_mpz_t(), 2) + 15) / 16);
    for (mpz_class* t : {&product_, &factor_}) mpz_realloc2(t->get_mpz_t(), 2 * 16 * digits_.size() + 64);
  }
  // The next encryption, into `out`; transaction 0: version 1's card data.
  void next(uint32_t transaction, std::string& out) {
    out.assign(header_);
    bool first = true;
    for (auto& [a, c] : pairs_) {
      mulmod(a, step_a_);
      mulmod(c, step_c_);
      append(out, a);
      if (first && transaction != 0) {
        mpz_mul_ui(product_.get_mpz_t(), m0_inverse_.get_mpz_t(), transaction);
        mpz_add_ui(product_.get_mpz_t(), product_.get_mpz_t(), 1);
        mpz_mod(factor_.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
        mpz_mul(product_.get_mpz_t(), c.get_mpz_t(), factor_.get_mpz_t());
        mpz_mod(factor_.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
        append(out, factor_);
      } else {
        append(out, c);
      }
      first = false;
    }
  }

 private:
  void mulmod(mpz_class& x, const mpz_class& by) {
    mpz_mul(product_.get_mpz_t(), x.get_mpz_t(), by.get_mpz_t());
    mpz_mod(x.get_mpz_t(), product_.get_mpz_t(), p_.get_mpz_t());
  }
  // What append_bigint(out, to_digits(v)) writes, without the vector.
  void append(std::string& out, const mpz_class& v) {
    size_t n = 0;
    if (mpz_sgn(v.get_mpz_t()) != 0) mpz_export(digits_.data(), &n, -1, sizeof(uint16_t), 0, 0, v.get_mpz_t());
    size_t at = out.size();
    out.resize(at + 4 + 4 * n);
    unsigned char* d = reinterpret_cast<unsigned char*>(&out[at]);
    put_be32(d, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) put_be32(d + 4 + 4 * i, digits_[i]);
  }
  static void put_be32(unsigned char* d, uint32_t v) {
    d[0] = static_cast<unsigned char>(v >> 24);
    d[1] = static_cast<unsigned char>(v >> 16);
    d[2] = static_cast<unsigned char>(v >> 8);
    d[3] = static_cast<unsigned char>(v);
  }

  mpz_class p_, step_a_, step_c_, m0_inverse_, product_, factor_;
  std::string header_;
  std::vector<std::pair<mpz_class, mpz_class>> pairs_;
  std::vector<uint16_t> digits_;
};

// What every purchase of a run shares.
struct Target {
  sockaddr_in address{};
  std::string request;  // framed
  int protocol = 2;
};

// What one client thread saw in one run.
struct Outcome {
  std::vector<double> latencies_ms;   // of authorized purchases
  std::vector<double> unfinished_ms;  // still open (or never started) when the run gave up: time waited so far
  size_t failures = 0, held_back = 0;
  std::string first_failure;
};

// One client thread's buyers: every purchase is a connection of its own
// driven by an edge-triggered epoll loop, so a purchase costs the system
// calls its connection needs and little more (one receive per arrival of
// the server's bytes, whatever the message boundaries; no explicit epoll
// removal, since close does it; no non-blocking switch, since the socket
// is made so). Latencies count from each purchase's origin: the moment
// the closed loop started it, or the moment the open loop's schedule meant
// it to start. Every wait is bounded by the run's give-up time.
class Buyers {
 public:
  Buyers(const Target& target, const ElGamalKey& enc, const std::string& plaintext, size_t slots)
      : target_(target), card_data_(enc, encrypt_card_data(enc, plaintext), plaintext), slots_(slots) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    free_.reserve(slots);
    for (size_t i = slots; i-- > 0;) free_.push_back(static_cast<uint32_t>(i));
  }
  ~Buyers() {
    for (Slot& s : slots_)
      if (s.fd >= 0) ::close(s.fd);
    ::close(epoll_);
  }
  Buyers(const Buyers&) = delete;
  Buyers& operator=(const Buyers&) = delete;

  // `concurrency` purchases in flight until `end`, each started when one
  // ends (1 ms after a failed one).
  void run_closed(size_t concurrency, SteadyClock::time_point end, SteadyClock::time_point give_up) {
    auto now = SteadyClock::now();
    for (size_t i = 0; i < concurrency && now < end; ++i) start(now);
    std::vector<bool> ended;
    for (;;) {
      now = SteadyClock::now();
      ended.swap(restart_);
      for (bool ok : ended) {
        if (now >= end) break;
        if (ok) start(now);
        else retry_at_.push_back(now + std::chrono::milliseconds(1));
      }
      ended.clear();
      while (!retry_at_.empty() && retry_at_.front() <= now) {
        retry_at_.pop_front();
        if (now < end) start(now);
      }
      if (now >= end) retry_at_.clear();
      if (in_flight_ == 0 && retry_at_.empty() && restart_.empty()) break;
      if (now >= give_up) break;
      if (!restart_.empty()) continue;  // a start failed at once: its retry is due in 1 ms
      auto wake = give_up;
      if (!retry_at_.empty()) wake = std::min(wake, retry_at_.front());
      wait(wake, now);
    }
    give_up_open(now);
  }

  // Purchases first, first + stride, ... (below count) of a schedule of
  // `rate` per second from `start`; past `max_in_flight` of its own a due
  // purchase waits for one to end, and the wait is part of its latency.
  void run_open(double rate, size_t first, size_t stride, size_t count, SteadyClock::time_point start_time,
                size_t max_in_flight, SteadyClock::time_point give_up) {
    auto intended = [&](size_t i) {
      return start_time +
             std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(i / rate));
    };
    size_t next = first;
    size_t counted_held = SIZE_MAX;
    for (;;) {
      auto now = SteadyClock::now();
      while (next < count && intended(next) <= now) {
        if (in_flight_ >= max_in_flight) {
          if (counted_held != next) {
            ++out_.held_back;
            counted_held = next;
          }
          break;
        }
        start(intended(next));
        next += stride;
      }
      restart_.clear();
      if (next >= count && in_flight_ == 0) break;
      if (now >= give_up) {
        for (; next < count; next += stride)
          out_.unfinished_ms.push_back(std::chrono::duration<double, std::milli>(now - intended(next)).count());
        give_up_open(now);
        break;
      }
      auto wake = give_up;
      if (next < count && in_flight_ < max_in_flight) wake = std::min(wake, intended(next));
      wait(wake, now);
    }
  }

  Outcome& outcome() { return out_; }

 private:
  enum class Phase : uint8_t { FirstReply, Count, VaDigit, Skip, Result, Confirm };
  enum class Step : uint8_t { More, Done, Bad };

  struct Slot {
    int fd = -1;
    uint32_t generation = 0;
    SteadyClock::time_point origin;
    Phase phase = Phase::FirstReply;
    unsigned char word[4];
    uint8_t word_bytes = 0;
    int number = 0;          // of the key message's six
    uint32_t va_left = 0;    // digits of Va still to come
    uint32_t va_index = 0;   // digits of Va read one by one (up to the transaction's two)
    size_t skip = 0;         // bytes of digits to pass over
    uint32_t transaction = 0;
    int32_t result = -1;
    const char* out = nullptr;
    size_t out_length = 0, out_done = 0;
    unsigned char ack[4];
    std::string card;        // this slot's card data, its buffer reused
    std::string failure;
  };

  void start(SteadyClock::time_point origin) {
    if (free_.empty()) return;  // cannot happen: callers keep in_flight_ below the slots
    const uint32_t index = free_.back();
    free_.pop_back();
    Slot& s = slots_[index];
    ++in_flight_;
    s.origin = origin;
    s.phase = Phase::FirstReply;
    s.word_bytes = 0;
    s.number = 0;
    s.skip = 0;
    s.transaction = 0;
    s.result = -1;
    s.failure.clear();
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return finish(index, Step::Bad, "socket: " + std::string(std::strerror(errno)));
    const int one = 1;
    setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&target_.address), sizeof target_.address) != 0 &&
        errno != EINPROGRESS)
      return finish(index, Step::Bad, "connect: " + std::string(std::strerror(errno)));
    // Registered after the connect: an unconnected socket would report a
    // hang-up at once.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = (uint64_t(s.generation) << 32) | index;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev) != 0)
      return finish(index, Step::Bad, "epoll_ctl: " + std::string(std::strerror(errno)));
    // The request goes out as soon as the connection is up: on loopback
    // usually at once, else (EAGAIN while connecting) on its EPOLLOUT.
    send(s, target_.request.data(), target_.request.size());
    if (!s.failure.empty()) finish(index, Step::Bad, s.failure);
  }

  // Sends what it can; the rest goes on EPOLLOUT. A failure is left in s.failure.
  void send(Slot& s, const char* data, size_t length) {
    s.out = data;
    s.out_length = length;
    s.out_done = 0;
    flush(s);
  }
  void flush(Slot& s) {
    while (s.out_done < s.out_length) {
      ssize_t n = ::send(s.fd, s.out + s.out_done, s.out_length - s.out_done, MSG_NOSIGNAL);
      if (n > 0) {
        s.out_done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      s.failure = "send: " + std::string(n < 0 ? std::strerror(errno) : "nothing sent");
      return;
    }
  }

  void wait(SteadyClock::time_point wake, SteadyClock::time_point now) {
    epoll_event events[256];
    const auto left = std::max(SteadyClock::duration::zero(), wake - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    int n = epoll_pwait2(epoll_, events, 256, &ts, nullptr);
    if (n < 0 && errno == ENOSYS)  // kernels before 5.11: whole milliseconds, rounded up
      n = epoll_wait(epoll_, events, 256, static_cast<int>(std::min<long long>((ns + 999999) / 1000000, 60000)));
    for (int i = 0; i < n; ++i) handle(events[i]);
  }

  void handle(const epoll_event& ev) {
    const uint32_t index = static_cast<uint32_t>(ev.data.u64);
    Slot& s = slots_[index];
    if (s.fd < 0 || s.generation != static_cast<uint32_t>(ev.data.u64 >> 32)) return;
    if ((ev.events & (EPOLLOUT | EPOLLERR)) && s.out_done < s.out_length) {
      flush(s);
      if (!s.failure.empty()) return finish(index, Step::Bad, s.failure);
    }
    if (!(ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    // Edge-triggered: read until a short read, or to the end once the
    // server has shut its side down.
    const bool closing = ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    for (;;) {
      ssize_t n = ::recv(s.fd, buffer_, sizeof buffer_, 0);
      if (n > 0) {
        Step step = feed(s, buffer_, static_cast<size_t>(n));
        if (step != Step::More) return finish(index, step, s.failure);
        if (static_cast<size_t>(n) == sizeof buffer_ || closing) continue;
        return;
      }
      if (n == 0) return finish(index, Step::Bad, "the server closed the connection");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return finish(index, Step::Bad, "recv: " + std::string(std::strerror(errno)));
    }
  }

  // The server's bytes are 32-bit words throughout: the first reply, each
  // number's digit count and digits, the result and the confirmation.
  Step feed(Slot& s, const unsigned char* p, size_t n) {
    while (n > 0) {
      if (s.phase == Phase::Skip) {
        const size_t k = std::min(s.skip, n);
        s.skip -= k;
        p += k;
        n -= k;
        if (s.skip == 0)
          if (Step step = number_done(s); step != Step::More) return step;
        continue;
      }
      uint32_t w;
      if (s.word_bytes == 0 && n >= 4) {
        w = read_be32(p);
        p += 4;
        n -= 4;
      } else {
        while (s.word_bytes < 4 && n > 0) {
          s.word[s.word_bytes++] = *p++;
          --n;
        }
        if (s.word_bytes < 4) break;
        w = read_be32(s.word);
        s.word_bytes = 0;
      }
      if (Step step = on_word(s, w); step != Step::More) return step;
    }
    return Step::More;
  }

  Step on_word(Slot& s, uint32_t w) {
    switch (s.phase) {
      case Phase::FirstReply:
        if (w != 0) {
          s.result = static_cast<int32_t>(w);
          return Step::Done;
        }
        s.phase = Phase::Count;
        return Step::More;
      case Phase::Count:
        if (w > 512 || (s.number == 0 && w < 5)) {
          s.result = -2;
          return Step::Done;
        }
        if (s.number == 0) {
          s.phase = Phase::VaDigit;
          s.va_left = w;
          s.va_index = 0;
          return Step::More;
        }
        if (w == 0) return number_done(s);
        s.skip = size_t(w) * 4;
        s.phase = Phase::Skip;
        return Step::More;
      case Phase::VaDigit:
        // The transaction number: Va's digits 3 (low half) and 4 (high).
        if (s.va_index == 3) s.transaction = w & 0xffff;
        if (s.va_index == 4) s.transaction |= w << 16;
        ++s.va_index;
        --s.va_left;
        if (s.va_index < 5) return Step::More;
        if (s.va_left == 0) return number_done(s);
        s.skip = size_t(s.va_left) * 4;
        s.phase = Phase::Skip;
        return Step::More;
      case Phase::Skip:
        return Step::More;  // handled in feed
      case Phase::Result:
        s.result = static_cast<int32_t>(w);
        if (target_.protocol != 2 || s.result != 1) return Step::Done;
        for (int i = 0; i < 4; ++i) s.ack[i] = static_cast<unsigned char>(s.transaction >> (24 - 8 * i));
        s.phase = Phase::Confirm;
        send(s, reinterpret_cast<const char*>(s.ack), sizeof s.ack);
        return s.failure.empty() ? Step::More : Step::Bad;
      case Phase::Confirm:
        s.result = static_cast<int32_t>(w);
        return Step::Done;
    }
    return Step::Bad;
  }

  // After each number of the key message; after the sixth, the card data.
  Step number_done(Slot& s) {
    if (++s.number < 6) {
      s.phase = Phase::Count;
      return Step::More;
    }
    card_data_.next(target_.protocol == 2 ? s.transaction : 0, s.card);
    s.phase = Phase::Result;
    send(s, s.card.data(), s.card.size());
    return s.failure.empty() ? Step::More : Step::Bad;
  }

  void finish(uint32_t index, Step step, const std::string& failure) {
    Slot& s = slots_[index];
    const auto now = SteadyClock::now();
    const bool ok = step == Step::Done && s.result == 1;
    if (ok) {
      out_.latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - s.origin).count());
    } else {
      ++out_.failures;
      if (out_.first_failure.empty())
        out_.first_failure = step == Step::Done ? "result " + std::to_string(s.result) : failure;
    }
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    ++s.generation;
    free_.push_back(index);
    --in_flight_;
    restart_.push_back(ok);
  }

  // Purchases still open at the give-up time count as unfinished, with
  // the time they had waited.
  void give_up_open(SteadyClock::time_point now) {
    for (Slot& s : slots_) {
      if (s.fd < 0) continue;
      out_.unfinished_ms.push_back(std::chrono::duration<double, std::milli>(now - s.origin).count());
      ::close(s.fd);
      s.fd = -1;
      ++s.generation;
    }
    in_flight_ = 0;
  }

  const Target& target_;
  FreshCardData card_data_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::vector<bool> restart_;  // purchases ended since the closed loop last looked: ok or not
  std::deque<SteadyClock::time_point> retry_at_;
  size_t in_flight_ = 0;
  int epoll_ = -1;
  Outcome out_;
  unsigned char buffer_[65536];
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(q * v.size()));
  std::nth_element(v.begin(), v.begin() + i, v.end());
  return v[i];
}

// CPU time (user + system) the process has used so far, in seconds, from
// /proc/PID/stat; nullopt when it cannot be read. The server shares the
// machine with this generator, so its CPU time per authorization says what
// a purchase costs it whatever the wall clock shows.
std::optional<double> process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name, in parentheses, may hold spaces: fields count from
  // after its closing one (state is field 3, utime 14, stime 15).
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  try {
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!rest) return std::nullopt;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(ticks);
}

struct RunResult {
  double seconds = 0;
  size_t ok = 0, failed = 0, unfinished = 0, held_back = 0;
  double p50 = 0, p90 = 0, p99 = 0, p999 = 0, worst = 0;
  std::string first_failure;
  std::optional<double> server_cpu_seconds;  // the spawned server's, over the run
  double own_cpu_seconds = 0;                // this generator's, over the run
  std::string load_start, load_end;          // the machine's load average around the run
};

// This process's CPU time (user + system) so far, in seconds.
double own_cpu_seconds() {
  struct rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

RunResult summarize(std::vector<std::unique_ptr<Buyers>>& buyers, double seconds) {
  RunResult r;
  r.seconds = seconds;
  std::vector<double> all;
  for (auto& b : buyers) {
    Outcome& o = b->outcome();
    r.ok += o.latencies_ms.size();
    r.failed += o.failures;
    r.unfinished += o.unfinished_ms.size();
    r.held_back += o.held_back;
    if (r.first_failure.empty()) r.first_failure = o.first_failure;
    all.insert(all.end(), o.latencies_ms.begin(), o.latencies_ms.end());
    // A purchase still open (or never started) when the run gave up waited
    // at least this long: it counts in the percentiles as that lower bound,
    // never as nothing.
    all.insert(all.end(), o.unfinished_ms.begin(), o.unfinished_ms.end());
  }
  r.p50 = percentile(all, 0.50);
  r.p90 = percentile(all, 0.90);
  r.p99 = percentile(all, 0.99);
  r.p999 = percentile(all, 0.999);
  r.worst = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return r;
}

// One Buyers per client thread, each made on its own thread (so its
// memory is that thread's), then `body(buyers, thread index)` on each.
template <typename Body>
std::vector<std::unique_ptr<Buyers>> on_threads(const Target& target, const ElGamalKey& enc,
                                                const std::string& plaintext, int threads,
                                                std::function<size_t(int)> slots, Body body) {
  std::vector<std::unique_ptr<Buyers>> buyers(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  std::mutex failure_mutex;
  std::string failure;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      try {
        buyers[static_cast<size_t>(t)] = std::make_unique<Buyers>(target, enc, plaintext, slots(t));
        body(*buyers[static_cast<size_t>(t)], t);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failure.empty()) failure = e.what();
      }
    });
  for (auto& t : pool) t.join();
  if (!failure.empty()) throw std::runtime_error("client thread: " + failure);
  return buyers;
}

// A share of `total` for thread t of `threads`, the remainder to the first ones.
size_t share(size_t total, int threads, int t) {
  return total / static_cast<size_t>(threads) + (static_cast<size_t>(t) < total % static_cast<size_t>(threads) ? 1 : 0);
}

// The closed loop runs `seconds`; the purchases in flight then get up to
// 30 s more to finish.
RunResult run_closed(const Target& target, const ElGamalKey& enc, const std::string& plaintext, int concurrency,
                     int seconds, int client_threads) {
  const int threads = std::min(client_threads, concurrency);
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto buyers = on_threads(target, enc, plaintext, threads,
                           [&](int t) { return share(static_cast<size_t>(concurrency), threads, t); },
                           [&](Buyers& b, int t) {
                             b.run_closed(share(static_cast<size_t>(concurrency), threads, t), end,
                                          end + std::chrono::seconds(30));
                           });
  return summarize(buyers, std::chrono::duration<double>(SteadyClock::now() - start).count());
}

// The schedule runs `seconds`, purchase i of it at start + i / rate on
// thread i mod threads; then the purchases in flight get up to 10 s more
// to finish.
RunResult run_open(const Target& target, const ElGamalKey& enc, const std::string& plaintext, double rate,
                   int seconds, int client_threads, size_t max_in_flight) {
  const size_t count = std::max<size_t>(1, static_cast<size_t>(rate * seconds));
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(client_threads), count));
  // Room for the purchases' own set-up (a Buyers each) before the first is due.
  const auto start = SteadyClock::now() + std::chrono::milliseconds(50);
  const auto give_up = start + std::chrono::seconds(seconds) + std::chrono::seconds(10);
  const size_t per_thread = (max_in_flight + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
  auto buyers = on_threads(target, enc, plaintext, threads, [&](int) { return per_thread; },
                           [&](Buyers& b, int t) {
                             b.run_open(rate, static_cast<size_t>(t), static_cast<size_t>(threads), count, start,
                                        per_thread, give_up);
                           });
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  RunResult r = summarize(buyers, elapsed);
  // Throughput over the schedule's length: what was asked per second.
  r.seconds = std::max(elapsed, static_cast<double>(seconds));
  return r;
}

// `openssl speed rsa2048` on one core: RSA-2048 private operations per
// second, the reference the server's per-thread figure is compared with.
// Runs PATH with no shell; nullopt when it cannot be run or read.
std::optional<double> openssl_rsa2048_sign_per_second(const std::string& path, const cpu_set_t& cpus) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    if (!pin(cpus)) _exit(126);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "speed", "-seconds", "3", "rsa2048", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  // Bounded: `openssl speed` runs about 6 s; past 60 s it is killed.
  auto limit = SteadyClock::now() + std::chrono::seconds(60);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      if (text.size() < (1 << 20)) text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EINTR) break;
    if (SteadyClock::now() > limit) {
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // "rsa 2048 bits 0.000595s 0.000017s   1681.0  57226.6": sign/s is the third number.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("rsa 2048 bits", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("rsa 2048 bits")));
    std::string sign_time, verify_time;
    double sign_per_second = 0;
    if (fields >> sign_time >> verify_time >> sign_per_second && sign_per_second > 0) return sign_per_second;
  }
  return std::nullopt;
}

// Loopback only, so a typo cannot aim the load at another machine.
sockaddr_in require_loopback(const std::string& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
    throw UsageError("--address must be an IPv4 loopback address (127.x.x.x)");
  return a;
}

// The 1-minute figure of a load average string ("1.23 0.98 0.50").
std::string one_minute(const std::string& load) { return load.substr(0, load.find(' ')); }

void print_run(const char* label, const RunResult& r, double per_thread_divisor) {
  if (r.server_cpu_seconds && r.ok > 0) {
    const double us = *r.server_cpu_seconds * 1e6 / static_cast<double>(r.ok);
    std::printf("%s: server CPU %.2f s, %.0f us per authorization (%.0f authorizations per CPU second); "
                "load generator CPU %.2f s, %.0f us per authorization\n",
                label, *r.server_cpu_seconds, us, 1e6 / us, r.own_cpu_seconds,
                r.own_cpu_seconds * 1e6 / static_cast<double>(r.ok));
  }
  std::printf("%s: authorized %zu in %.1f s: %.0f authorizations/s (%.0f per server thread), %zu failed, "
              "%zu unfinished%s%s\n",
              label, r.ok, r.seconds, r.ok / r.seconds, r.ok / r.seconds / per_thread_divisor, r.failed, r.unfinished,
              r.first_failure.empty() ? "" : ", first failure: ", r.first_failure.c_str());
  std::printf("  latency p50 %.2f ms, p99 %.2f ms, p99.9 %.2f ms (p90 %.2f, max %.2f)\n", r.p50, r.p99, r.p999, r.p90,
              r.worst);
  std::printf("  load average %s at the start, %s at the end\n", r.load_start.c_str(), r.load_end.c_str());
}

// Where the run's processes go: the server's and the generator's CPUs,
// each the process's own starting set unless a list was given.
struct Placement {
  cpu_set_t original;
  std::optional<cpu_set_t> server, client;
  const cpu_set_t& for_server() const { return server ? *server : original; }
  const cpu_set_t& for_client() const { return client ? *client : original; }
};

// What one version's runs share.
struct Setup {
  std::string address;
  sockaddr_in endpoint;
  const ElGamalKey& op;
  const ElGamalKey* op2;
  const ElGamalKey& enc;
  pid_t server_pid;
  int threads, client_threads;
  std::string mode;
  int concurrency, seconds;
  double rate;
  size_t max_in_flight;
  std::optional<double> rsa;
  const Placement& placement;
};

// One version's runs: a full first purchase (signatures checked; it waits
// for a server this run started), the server's crypto limit per core, then
// the load in the chosen mode.
void run_version(int protocol, const Setup& c) {
  std::string rec = record(protocol), plain = plaintext();
  PurchaseOptions options;
  options.protocol = protocol;
  options.operator_public = &c.op;
  options.operator_public_2 = c.op2;
  options.timeout = std::chrono::seconds(10);
  PurchaseOutcome first;
  for (int i = 0; i < 200; ++i) {
    first = run_purchase(c.address, kPort, rec, plain, options);
    if (first.authorized(protocol)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!first.authorized(protocol))
    throw std::runtime_error("first purchase (version " + std::to_string(protocol) + ") failed: " +
                             (first.failure.empty() ? "answer " + std::to_string(first.first_reply) + "/" +
                                                          std::to_string(first.result) + "/" +
                                                          std::to_string(first.confirmation)
                                                    : first.failure));
  std::string encrypted = encrypt_card_data(c.enc, plain);
  // The crypto reference stands for one of the server's cores: measured on them.
  if (!pin(c.placement.for_server())) throw std::runtime_error("the server's CPUs could not be taken");
  double crypto = crypto_per_second(c.op, protocol == 2 ? c.op2 : nullptr, c.enc, encrypted, rec);
  if (!pin(c.placement.for_client())) throw std::runtime_error("the load generator's CPUs could not be taken");
  Target target{c.endpoint, frame_request(rec), protocol};
  const bool spawned = c.server_pid > 0;
  const double divisor = spawned ? c.threads : 1;
  std::printf("version %d: modulus %zu bits (%s exponentiation), server threads %s, %d client threads\n", protocol,
              mpz_sizeinbase(c.enc.p.get_mpz_t(), 2),
              exponentiation_for(c.enc.p) == Exponentiation::OpenSslConstTime ? "OpenSSL" : "GMP",
              spawned ? std::to_string(c.threads).c_str() : "(external)", c.client_threads);
  // Read back from the kernel: what each side really runs on.
  const std::optional<std::string> server_cpus = spawned ? process_cpu_list(c.server_pid) : std::nullopt;
  std::printf("CPUs: server %s (its status: %s), load generator %s (its status: %s)\n",
              spawned ? (c.placement.server ? format_cpu_list(*c.placement.server).c_str() : "not set") : "(external)",
              server_cpus ? server_cpus->c_str() : "-",
              c.placement.client ? format_cpu_list(*c.placement.client).c_str() : "not set",
              format_cpu_list(allowed_cpus()).c_str());
  std::printf("server crypto limit per core (%s + decrypt): %.0f transactions/s\n",
              protocol == 2 ? "two 2048-bit signatures" : "sign Va", crypto);
  if (c.rsa) std::printf("openssl speed rsa2048: %.0f sign/s on one core\n", *c.rsa);
  std::fflush(stdout);  // the header is out before the load starts
  auto ratio = [&](double per_thread) {
    if (c.rsa) std::printf("  per server thread / rsa2048 sign/s per core: %.2fx\n", per_thread / *c.rsa);
  };
  const std::string v = "version " + std::to_string(protocol) + ", ";
  // The server shares the machine with this generator: its CPU time per
  // authorization says what a purchase costs it, whatever the wall clock shows.
  auto measured_run = [&](auto&& run) {
    const std::string load_start = load_average();
    const std::optional<double> before = spawned ? process_cpu_seconds(c.server_pid) : std::nullopt;
    const double own_before = own_cpu_seconds();
    RunResult r = run();
    r.own_cpu_seconds = own_cpu_seconds() - own_before;
    const std::optional<double> after = spawned ? process_cpu_seconds(c.server_pid) : std::nullopt;
    if (before && after) r.server_cpu_seconds = *after - *before;
    r.load_start = load_start;
    r.load_end = load_average();
    return r;
  };
  auto closed = [&] { return run_closed(target, c.enc, plain, c.concurrency, c.seconds, c.client_threads); };
  auto open = [&](double rate) {
    return [&, rate] { return run_open(target, c.enc, plain, rate, c.seconds, c.client_threads, c.max_in_flight); };
  };
  if (c.mode == "closed") {
    RunResult r = measured_run(closed);
    std::string label = v + "closed loop, concurrency " + std::to_string(c.concurrency);
    print_run(label.c_str(), r, divisor);
    ratio(r.ok / r.seconds / divisor);
    return;
  }
  if (c.mode == "open") {
    RunResult r = measured_run(open(c.rate));
    std::string label = v + "open loop, " + std::to_string(static_cast<long>(c.rate)) + "/s";
    print_run(label.c_str(), r, divisor);
    if (r.held_back) std::printf("  %zu purchases waited for the in-flight limit (counted in their latency)\n", r.held_back);
    return;
  }
  RunResult capacity = measured_run(closed);
  std::string label = v + "capacity (closed loop, concurrency " + std::to_string(c.concurrency) + ")";
  print_run(label.c_str(), capacity, divisor);
  const double measured = capacity.ok / capacity.seconds;
  ratio(measured / divisor);
  if (measured < 1) throw std::runtime_error("no capacity measured");
  std::printf("\n| load | rate/s | authorized/s | failed | unfinished | p50 ms | p99 ms | p99.9 ms | max ms | "
              "server CPU us/authorization | generator CPU us/authorization | load average (1 min) start / end |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int percent : {50, 80, 95}) {
    double level = measured * percent / 100.0;
    RunResult r = measured_run(open(level));
    std::string cpu = "-", own = "-";
    if (r.server_cpu_seconds && r.ok > 0) cpu = std::to_string(static_cast<long>(*r.server_cpu_seconds * 1e6 / r.ok));
    if (r.ok > 0) own = std::to_string(static_cast<long>(r.own_cpu_seconds * 1e6 / r.ok));
    std::printf("| %d %% | %.0f | %.0f | %zu | %zu | %.2f | %.2f | %.2f | %.2f | %s | %s | %s / %s |\n", percent, level,
                r.ok / r.seconds, r.failed, r.unfinished, r.p50, r.p99, r.p999, r.worst, cpu.c_str(), own.c_str(),
                one_minute(r.load_start).c_str(), one_minute(r.load_end).c_str());
    if (!r.first_failure.empty()) std::printf("  (first failure: %s)\n", r.first_failure.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Args a(argc, argv, 1,
           {"keys", "spawn", "server-threads", "address", "concurrency", "seconds", "client-threads", "mode", "rate",
            "max-in-flight", "openssl", "protocol", "server-cpus", "client-cpus"},
           {"no-openssl"});
    std::string keys = a.get("keys");
    if (keys.empty()) throw UsageError("--keys DIR is required");
    std::string address = a.get("address", "127.0.0.120");
    const sockaddr_in endpoint = require_loopback(address);
    std::string mode = a.get("mode", "closed");
    if (mode != "closed" && mode != "open" && mode != "sweep") throw UsageError("--mode is closed, open or sweep");
    if (mode == "open" && !a.has("rate")) throw UsageError("--mode open needs --rate N");
    int concurrency = static_cast<int>(a.get_int("concurrency", 500, 1, 4000));
    int seconds = static_cast<int>(a.get_int("seconds", 10, 1, 600));
    int threads = static_cast<int>(a.get_int("server-threads", 1, 1, 256));
    int client_threads = static_cast<int>(a.get_int("client-threads", 2, 1, 64));
    double rate = static_cast<double>(a.get_int("rate", 1000, 1, 200000));
    size_t max_in_flight = static_cast<size_t>(a.get_int("max-in-flight", 4000, 1, 8000));
    Placement placement;
    placement.original = allowed_cpus();
    if (a.has("server-cpus")) {
      if (!a.has("spawn")) throw UsageError("--server-cpus places a server this run starts: it needs --spawn");
      placement.server = parse_cpu_list(a.get("server-cpus"), "--server-cpus", placement.original);
    }
    if (a.has("client-cpus")) placement.client = parse_cpu_list(a.get("client-cpus"), "--client-cpus", placement.original);
    ElGamalKey op = read_key_file(keys + "/operator.key", KeyKind::OperatorPrivate);
    ElGamalKey enc = read_key_file(keys + "/encryption.key", KeyKind::EncryptionPrivate);
    std::string which = a.get("protocol", "2");
    std::vector<int> protocols;
    if (which == "1") protocols = {1};
    else if (which == "2") protocols = {2};
    else if (which == "both") protocols = {1, 2};
    else throw UsageError("--protocol is 1, 2 or both");
    std::optional<ElGamalKey> op2;
    if (protocols.back() == 2) op2 = read_key_file(keys + "/operator2.key", KeyKind::OperatorPrivate);

    // Each purchase in flight is a socket; make room for the limit.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }

    std::printf("load average at the start: %s\n", load_average().c_str());
    std::unique_ptr<SpawnedServer> server;
    if (a.has("spawn"))
      server = std::make_unique<SpawnedServer>(a.get("spawn"), keys, address, threads, placement.for_server());
    // The reference, on one of the server's cores, before any load.
    std::optional<double> rsa;
    if (!a.has("no-openssl"))
      rsa = openssl_rsa2048_sign_per_second(a.get("openssl", "/usr/bin/openssl"), placement.for_server());
    if (!rsa && !a.has("no-openssl")) std::printf("openssl speed rsa2048: could not be run or read\n");
    Setup setup{address, endpoint, op, nullptr, enc, server ? server->pid() : -1, threads, client_threads,
                mode, concurrency, seconds, rate, max_in_flight, rsa, placement};
    setup.op2 = op2 ? &*op2 : nullptr;
    // Each version in turn against the same server: its own first purchase,
    // crypto reference and runs.
    for (int protocol : protocols) {
      if (protocols.size() > 1) std::printf("%s== version %d ==\n", protocol == protocols.front() ? "" : "\n", protocol);
      run_version(protocol, setup);
      std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "cartwell-authd-load: " << e.what() << "\n";
    return 1;
  }
}
