/*
 * Drives many purchases at once from one thread, each over its own non-blocking socket. run_closed
 * and run_open decide when start takes a slot from free_ and connects; wait collects epoll events
 * and handle sends pending output, then passes received bytes through feed, on_word and
 * number_done. Those advance the slot's phase until a step other than More, which finish turns
 * into a latency or a failure in out_. finish also gives the slot back and reports to run_closed
 * through restart_.
 */
#include "buyers.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "wire/big_digits.h"
#include "wire_client.h"

namespace authd {

// Encrypts the plaintext once; card_data_ then derives each purchase's card data from that. Only a
// reference to the target is kept, so it must outlive this object.
Buyers::Buyers(const Target& target, const ElGamalKey& enc, const std::string& plaintext, size_t slots)
    : target_(target), card_data_(enc, encrypt_card_data(enc, plaintext), plaintext), slots_(slots) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
  free_.reserve(slots);
  // Filled from the highest index down, so that slot 0 is taken first: three slots give 2, 1, 0
  // and start takes from the back.
  for (size_t i = slots; i-- > 0;) free_.push_back(static_cast<uint32_t>(i));
}

Buyers::~Buyers() {
  for (Slot& s : slots_)
    if (s.fd >= 0) ::close(s.fd);
  ::close(epoll_);
}

// From `end` on nothing new starts, and the loop only drains what is in flight, until that is done
// or `give_up` has come.
void Buyers::run_closed(size_t concurrency, SteadyClock::time_point end, SteadyClock::time_point give_up) {
  auto now = SteadyClock::now();
  for (size_t i = 0; i < concurrency && now < end; ++i) start(now);
  std::vector<bool> ended;
  for (;;) {
    now = SteadyClock::now();
    // Swapped out before the walk because start can fail at once, and finish then appends to
    // restart_ while this loop is still reading.
    ended.swap(restart_);
    for (bool ok : ended) {
      if (now >= end) break;
      if (ok) start(now);
      else retry_at_.push_back(now + std::chrono::milliseconds(1));
    }
    ended.clear();
    // Entries are in time order, since each is pushed as the current time plus the same 1 ms, so
    // looking at the front is enough.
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

// With rate 100, first 1 and stride 4, this thread starts purchases 1, 5, 9 at 10, 50 and 90 ms
// after start_time, so several threads can share one schedule.
void Buyers::run_open(double rate, size_t first, size_t stride, size_t count, SteadyClock::time_point start_time,
                      size_t max_in_flight, SteadyClock::time_point give_up) {
  auto intended = [&](size_t i) {
    return start_time + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(i / rate));
  };
  size_t next = first;
  // Index of the purchase last counted as held back; the loop may meet the same one many times but
  // counts it once. SIZE_MAX stands for none yet.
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
    // The schedule alone starts purchases here, so the ended ones are discarded to keep the list
    // from growing.
    restart_.clear();
    if (next >= count && in_flight_ == 0) break;
    if (now >= give_up) {
      for (; next < count; next += stride)
        out_.unfinished_ms.push_back(std::chrono::duration<double, std::milli>(now - intended(next)).count());
      give_up_open(now);
      break;
    }
    auto wake = give_up;
    // At the limit only an ended purchase can make room. Waking for a start time already past
    // would give a zero timeout and spin.
    if (next < count && in_flight_ < max_in_flight) wake = std::min(wake, intended(next));
    wait(wake, now);
  }
}

// Resets what the slot's previous purchase left, except the generation, which must keep rising.
// Any failure on the way goes through finish, so the slot and in_flight_ stay balanced.
void Buyers::start(SteadyClock::time_point origin) {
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
  // Generation in the high half, slot index in the low: generation 3 of slot 5 is
  // 0x0000000300000005.
  ev.data.u64 = (uint64_t(s.generation) << 32) | index;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev) != 0)
    return finish(index, Step::Bad, "epoll_ctl: " + std::string(std::strerror(errno)));
  // The request goes out as soon as the connection is up: on loopback
  // usually at once, else (EAGAIN while connecting) on its EPOLLOUT.
  send(s, target_.request.data(), target_.request.size());
  if (!s.failure.empty()) finish(index, Step::Bad, s.failure);
}

// Keeps the pointer, not a copy, so the bytes must stay unchanged until sent; that is why the card
// data and the acknowledgement live in the slot. A slot has one pending message, and a new call
// replaces it.
void Buyers::send(Slot& s, const char* data, size_t length) {
  s.out = data;
  s.out_length = length;
  s.out_done = 0;
  flush(s);
}

void Buyers::flush(Slot& s) {
  while (s.out_done < s.out_length) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // by default end the process.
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

// A wake time already past polls without blocking. An interrupted wait returns -1 and handles
// nothing; the callers loop and work out the next wake time afresh.
void Buyers::wait(SteadyClock::time_point wake, SteadyClock::time_point now) {
  epoll_event events[256];
  const auto left = std::max(SteadyClock::duration::zero(), wake - now);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  int n = epoll_pwait2(epoll_, events, 256, &ts, nullptr);
  // Rounding up turns 200,000 ns into 1 ms rather than a zero timeout that would spin.
  if (n < 0 && errno == ENOSYS)  // kernels before 5.11: whole milliseconds, rounded up
    n = epoll_wait(epoll_, events, 256, static_cast<int>(std::min<long long>((ns + 999999) / 1000000, 60000)));
  for (int i = 0; i < n; ++i) handle(events[i]);
}

void Buyers::handle(const epoll_event& ev) {
  const uint32_t index = static_cast<uint32_t>(ev.data.u64);
  Slot& s = slots_[index];
  // Drops an event for a connection the slot no longer holds: closing raises the generation, so
  // the high half stops matching.
  if (s.fd < 0 || s.generation != static_cast<uint32_t>(ev.data.u64 >> 32)) return;
  // EPOLLERR counts too: after a refused connect the request is still unsent, and the send in
  // flush picks up the error.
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
      // A full buffer may have left bytes in the socket, and no new edge would announce them.
      if (static_cast<size_t>(n) == sizeof buffer_ || closing) continue;
      return;
    }
    if (n == 0) return finish(index, Step::Bad, "the server closed the connection");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return finish(index, Step::Bad, "recv: " + std::string(std::strerror(errno)));
  }
}

// Words may be split between receives: of 6 bytes, 4 are read directly and 2 wait in s.word until
// the next call brings the rest.
Buyers::Step Buyers::feed(Slot& s, const unsigned char* p, size_t n) {
  while (n > 0) {
    if (s.phase == Phase::Skip) {
      // Skipped digits are passed over in bytes. The count is a multiple of 4, so the next word
      // starts on its boundary.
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

Buyers::Step Buyers::on_word(Slot& s, uint32_t w) {
  switch (s.phase) {
    case Phase::FirstReply:
      // A nonzero first word ends the purchase as its result; zero means the key message follows.
      if (w != 0) {
        s.result = static_cast<int32_t>(w);
        return Step::Done;
      }
      s.phase = Phase::Count;
      return Step::More;
    case Phase::Count:
      // The first number needs at least 5 digits because the transaction number is taken from
      // digits 3 and 4. The result -2 is set here, not sent by the server.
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
      // An empty number is finished here. Skip would wait for one more byte, which after the sixth
      // number would not come before the card data is sent.
      if (w == 0) return number_done(s);
      s.skip = size_t(w) * 4;
      s.phase = Phase::Skip;
      return Step::More;
    case Phase::VaDigit:
      // The transaction number: Va's digits 3 (low half) and 4 (high).
      if (s.va_index == 3) s.transaction = w & 0xffff;
      // Each word carries a 16-bit digit: 0x5678 followed by 0x1234 gives 0x12345678.
      if (s.va_index == 4) s.transaction |= w << 16;
      ++s.va_index;
      --s.va_left;
      if (s.va_index < 5) return Step::More;
      if (s.va_left == 0) return number_done(s);
      s.skip = size_t(s.va_left) * 4;
      s.phase = Phase::Skip;
      return Step::More;
    case Phase::Skip: return Step::More;  // handled in feed
    case Phase::Result:
      s.result = static_cast<int32_t>(w);
      if (target_.protocol != 2 || s.result != 1) return Step::Done;
      // Most significant byte first: 0x12345678 goes out as 12 34 56 78.
      for (int i = 0; i < 4; ++i) s.ack[i] = static_cast<unsigned char>(s.transaction >> (24 - 8 * i));
      s.phase = Phase::Confirm;
      send(s, reinterpret_cast<const char*>(s.ack), sizeof s.ack);
      return s.failure.empty() ? Step::More : Step::Bad;
    // The confirmation replaces the earlier result, so a purchase counts as authorized only if
    // this word is 1 as well.
    case Phase::Confirm: s.result = static_cast<int32_t>(w); return Step::Done;
  }
  return Step::Bad;
}

Buyers::Step Buyers::number_done(Slot& s) {
  if (++s.number < 6) {
    s.phase = Phase::Count;
    return Step::More;
  }
  // Under other protocols the transaction is passed as 0, which leaves the first block without it.
  card_data_.next(target_.protocol == 2 ? s.transaction : 0, s.card);
  s.phase = Phase::Result;
  send(s, s.card.data(), s.card.size());
  return s.failure.empty() ? Step::More : Step::Bad;
}

// Only result 1 adds a latency. Everything else is a failure, of which the first one's text is
// kept: the server's result if the exchange completed, otherwise the local error.
void Buyers::finish(uint32_t index, Step step, const std::string& failure) {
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

// Abandoned purchases count neither as failures nor as latencies. When the run has drained, no
// slot is open and this changes nothing.
void Buyers::give_up_open(SteadyClock::time_point now) {
  for (Slot& s : slots_) {
    if (s.fd < 0) continue;
    out_.unfinished_ms.push_back(std::chrono::duration<double, std::milli>(now - s.origin).count());
    ::close(s.fd);
    s.fd = -1;
    ++s.generation;
  }
  in_flight_ = 0;
}

}  // namespace authd
