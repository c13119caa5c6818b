#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fresh_card_data.h"

namespace authd {

using SteadyClock = std::chrono::steady_clock;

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
  Buyers(const Target& target, const ElGamalKey& enc, const std::string& plaintext, size_t slots);
  ~Buyers();
  Buyers(const Buyers&) = delete;
  Buyers& operator=(const Buyers&) = delete;

  // `concurrency` purchases in flight until `end`, each started when one
  // ends (1 ms after a failed one).
  void run_closed(size_t concurrency, SteadyClock::time_point end, SteadyClock::time_point give_up);

  // Purchases first, first + stride, ... (below count) of a schedule of
  // `rate` per second from `start`; past `max_in_flight` of its own a due
  // purchase waits for one to end, and the wait is part of its latency.
  void run_open(double rate, size_t first, size_t stride, size_t count, SteadyClock::time_point start_time,
                size_t max_in_flight, SteadyClock::time_point give_up);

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
    int number = 0;         // of the key message's six
    uint32_t va_left = 0;   // digits of Va still to come
    uint32_t va_index = 0;  // digits of Va read one by one (up to the transaction's two)
    size_t skip = 0;        // bytes of digits to pass over
    uint32_t transaction = 0;
    int32_t result = -1;
    const char* out = nullptr;
    size_t out_length = 0, out_done = 0;
    unsigned char ack[4];
    std::string card;  // this slot's card data, its buffer reused
    std::string failure;
  };

  void start(SteadyClock::time_point origin);

  // Sends what it can; the rest goes on EPOLLOUT. A failure is left in s.failure.
  void send(Slot& s, const char* data, size_t length);
  void flush(Slot& s);

  void wait(SteadyClock::time_point wake, SteadyClock::time_point now);

  void handle(const epoll_event& ev);

  // The server's bytes are 32-bit words throughout: the first reply, each
  // number's digit count and digits, the result and the confirmation.
  Step feed(Slot& s, const unsigned char* p, size_t n);

  Step on_word(Slot& s, uint32_t w);

  // After each number of the key message; after the sixth, the card data.
  Step number_done(Slot& s);

  void finish(uint32_t index, Step step, const std::string& failure);

  // Purchases still open at the give-up time count as unfinished, with
  // the time they had waited.
  void give_up_open(SteadyClock::time_point now);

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

}  // namespace authd
