#include "net/connection.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "authorize/request_check.h"
#include "crypto/card_marks.h"
#include "crypto/key_fingerprint.h"
#include "observe/log.h"
#include "observe/metrics.h"
#include "wire/card_data.h"
#include "wire/purchase_request.h"
#include "wire/receipt.h"
#include "wire/result_codes.h"

namespace authd {
namespace {

using asio::ip::tcp;
using asio::use_awaitable;
using SteadyClock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr size_t kInitialBuffer = 8192;
constexpr size_t kMaxDrainBytes = 256 * 1024;
constexpr auto kMaxDrainTime = std::chrono::seconds(2);
constexpr size_t kMaxLoggedText = 64;  // of a vendor or product name from the network

// Where an exchange is, for what its log line says when it breaks off.
enum class Stage { Request, CardData, Deciding, Acknowledging, Answered };

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::Request: return "request";
    case Stage::CardData: return "card_data";
    case Stage::Deciding: return "deciding";
    case Stage::Acknowledging: return "acknowledgement";
    case Stage::Answered: return "answered";
  }
  return "request";
}

std::string clipped(const std::string& text) {
  return text.size() <= kMaxLoggedText ? text : text.substr(0, kMaxLoggedText) + "...";
}

// Queues the write and resumes the caller on its own executor once the
// store has committed it (or failed to).
template <typename Token>
auto async_write_ledger(LedgerStore& store, std::atomic<size_t>& outstanding, LedgerWrite write, Token&& token) {
  return asio::async_initiate<Token, void(WriteOutcome)>(
      [&store, &outstanding](auto handler, LedgerWrite w) {
        using Handler = decltype(handler);
        struct Waiter {
          Handler handler;
          asio::associated_executor_t<Handler> executor;
        };
        auto executor = asio::get_associated_executor(handler);
        auto waiter = std::make_shared<Waiter>(Waiter{std::move(handler), executor});
        ++outstanding;
        store.write(std::move(w), [waiter, &outstanding](WriteOutcome o) mutable {
          // The store may keep this callback after it has run, and once the
          // count drops the server may destroy its io_context: hand the
          // waiter over to the posted completion and keep nothing of it.
          {
            auto held = std::move(waiter);
            asio::post(held->executor, [held, o]() { held->handler(o); });
          }
          --outstanding;
        });
      },
      token, std::move(write));
}

// The card data of one purchase once it has been read: the row it makes,
// and, when the acquirer must be asked, what to ask and the marks of the
// blocks, so that the same encryption is never accepted again.
struct CardAttempt {
  LedgerEntry entry;
  bool ask = false;
  Charge charge;
  std::vector<BlockMark> marks;
  // Refused without asking, but the marks are checked first: a replay is
  // answered as one (40010) whatever else is wrong with it.
  bool check_marks = false;
};

class Exchange {
 public:
  Exchange(tcp::socket socket, const tcp::endpoint& peer, ServerContext& ctx)
      : socket_(std::move(socket)),
        ctx_(ctx),
        timer_(socket_.get_executor()),
        capture_timer_(socket_.get_executor()),
        peer_endpoint_(peer),
        peer_(peer.address()),
        started_(SteadyClock::now()) {
    buf_.resize(kInitialBuffer);
    // Until the whole request is in, a client has only the short request
    // limit: idle or trickling connections must not hold slots for long.
    set_deadline(SteadyClock::now() + std::min(ctx_.config.request_timeout, ctx_.config.timeout));
  }

  asio::awaitable<void> run() {
    try {
      co_await transaction();
      co_await drain();
    } catch (const std::exception& e) {
      // Peer gone, timed out or sent something unusable: only this
      // connection ends.
      note_break(e.what());
    }
    close();
  }

  // Closes the socket once the current deadline has passed. A deadline
  // moved earlier wakes it (set_deadline), so it never sleeps past one.
  asio::awaitable<void> watchdog() {
    for (auto now = SteadyClock::now(); deadline_ > now; now = SteadyClock::now()) {
      timer_.expires_at(deadline_);
      co_await timer_.async_wait(asio::experimental::as_tuple(use_awaitable));
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;  // the exchange ended first
    }
    timed_out_ = true;
    close();
  }

 private:
  // From the address the accept gave, for the lines that name the peer.
  std::string peer_text() const {
    return peer_endpoint_.address().to_string() + ":" + std::to_string(peer_endpoint_.port());
  }

  double elapsed() const { return std::chrono::duration<double>(SteadyClock::now() - started_).count(); }

  // The exchange broke off before its last answer: a timeout, or the
  // client closing or breaking the protocol. A connection that closes
  // without a byte (a port probe) or after its answer is no news.
  void note_break(const char* what) {
    if (stage_ == Stage::Answered) return;
    bool silent = stage_ == Stage::Request && end_ == 0 && begin_ == 0;
    if (timed_out_) {
      metrics().timeout();
      LogLine(silent ? LogLevel::Debug : LogLevel::Warn, "timeout")
          .text("peer", peer_text())
          .text("stage", stage_name(stage_))
          .field("txn", transaction_)
          .seconds("seconds", elapsed());
      return;
    }
    if (silent) {
      LogLine(LogLevel::Debug, "closed").text("peer", peer_text());
      return;
    }
    metrics().protocol_error();
    // The component closes without a word when the signed key message does
    // not verify (its 10004): nothing of the card data came, nothing waits
    // unread. The likeliest cause is a component built for other operator
    // keys, so say that, once, in place of the bare end of file.
    if (stage_ == Stage::CardData && !card_data_started_) {
      const bool v2 = protocol_ == 2;
      LogLine(LogLevel::Warn, "key_mismatch")
          .text("msg", std::string("client closed right after the key message: probably a component built for "
                                   "other operator keys; this server signs with ") +
                           (v2 ? "version-2 operator key " + key_->operator2_fingerprint
                               : "operator key " + key_->operator_fingerprint) +
                           " (compare the fingerprint its build printed)")
          .text("peer", peer_text())
          .field("txn", transaction_)
          .field("protocol", protocol_)
          .text("operator_fingerprint", key_->operator_fingerprint)
          .text("operator_2_fingerprint", key_->operator2_fingerprint);
      return;
    }
    LogLine(LogLevel::Warn, "protocol_error")
        .text("peer", peer_text())
        .text("stage", stage_name(stage_))
        .field("txn", transaction_)
        .text("error", what);
  }

  // The request refused by the first reply.
  void note_refused(int32_t reply, const RequestFields* request, const char* reason) {
    metrics().outcome(reply, elapsed());
    LogLine line(LogLevel::Info, "refused");
    line.text("peer", peer_text()).field("result", reply).text("result_name", result_name(reply));
    if (request) {
      line.text("vendor", clipped((*request)[wire::kVendorId]))
          .text("product", clipped((*request)[wire::kProductId]))
          .text("price", clipped((*request)[wire::kPriceText]))
          .text("client_version", clipped((*request)[wire::kClientVersion]));
    }
    if (reason) line.text("reason", reason);
    line.seconds("seconds", elapsed());
  }

  // The result of a transaction that got as far as its card data.
  void note_result(const Order& order, const CardAttempt& attempt, int32_t result) {
    metrics().outcome(result, elapsed());
    LogLine(LogLevel::Info, "transaction")
        .text("peer", peer_text())
        .field("txn", order.transaction)
        .field("protocol", order.protocol)
        .text("vendor", clipped(order.vendor))
        .text("product", clipped(order.product))
        .field("amount_cents", attempt.entry.amount_cents)
        .flag("test", order.test)
        .field("result", result)
        .text("result_name", result_name(result))
        .seconds("seconds", elapsed());
  }

  void arm() { set_deadline(SteadyClock::now() + ctx_.config.timeout); }

  void set_deadline(SteadyClock::time_point at) {
    bool earlier = at < deadline_;
    deadline_ = at;
    if (earlier) timer_.cancel();  // the watchdog waits for the old one
  }

  void close() {
    asio::error_code ec;
    socket_.close(ec);
  }

  // Makes at least n bytes available in the buffer; n is bounded by the caller.
  asio::awaitable<void> fill(size_t n) {
    if (end_ - begin_ >= n) co_return;
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buf_.size() < n) buf_.resize(n);
    while (end_ < n)
      end_ += co_await socket_.async_read_some(asio::buffer(buf_.data() + end_, buf_.size() - end_),
                                               use_awaitable);
  }

  asio::awaitable<uint32_t> read_u32() {
    co_await fill(4);
    uint32_t v = read_be32(buf_.data() + begin_);
    begin_ += 4;
    co_return v;
  }

  asio::awaitable<std::string> read_bytes(size_t n) {
    co_await fill(n);
    std::string s(reinterpret_cast<const char*>(buf_.data() + begin_), n);
    begin_ += n;
    co_return s;
  }

  // A big integer of at most max_digits digits, each below 65536.
  asio::awaitable<bool> read_bigint(size_t max_digits, mpz_class& out) {
    uint32_t n = co_await read_u32();
    if (n > max_digits) co_return false;
    co_await fill(size_t(n) * 4);
    Digits d(n);
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t v = read_be32(buf_.data() + begin_ + 4 * i);
      ok = ok && v <= 0xffff;
      d[i] = static_cast<uint16_t>(v);
    }
    begin_ += size_t(n) * 4;
    out = from_digits(d);
    co_return ok;
  }

  asio::awaitable<void> send(const std::string& data) {
    arm();
    co_await asio::async_write(socket_, asio::buffer(data), use_awaitable);
  }

  asio::awaitable<void> send_int(int32_t v) {
    std::string s;
    append_be32(s, static_cast<uint32_t>(v));
    co_await send(s);
  }

  // The exchange's last word. Held back (MSG_MORE) for the shutdown that
  // follows at once in drain(), which sends it with the FIN in one segment
  // instead of two. A close instead (the watchdog) sends it as well.
  asio::awaitable<void> send_last(int32_t v) {
    std::string word;
    append_be32(word, static_cast<uint32_t>(v));
    co_await send_last(word);
  }
  asio::awaitable<void> send_last(const std::string& bytes) {
    arm();
    size_t sent = 0;
    while (sent < bytes.size())
      sent +=
          co_await socket_.async_send(asio::buffer(bytes.data() + sent, bytes.size() - sent), MSG_MORE, use_awaitable);
  }

  // After our last word: stop sending and read what the client still sends
  // until it closes, so that closing does not reset the connection and lose
  // the answer in flight.
  // Mostly the client has its answer and has closed by the time the
  // shutdown returns: then one read sees the end and the watchdog's deadline
  // is left as it was (moving it earlier re-arms the timer, a system call
  // and a round of the watchdog). Only a client still open gets the drain
  // limit.
  asio::awaitable<void> drain() {
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    bool limited = false;
    size_t total = 0;
    while (total < kMaxDrainBytes) {
      // The watchdog closes the socket only on this strand, between our
      // steps, so the descriptor is still ours here (or -1 once closed).
      ssize_t n = ::recv(socket_.native_handle(), buf_.data(), buf_.size(), MSG_DONTWAIT);
      if (n > 0) {
        total += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (!limited) {
        set_deadline(SteadyClock::now() + std::min<SteadyClock::duration>(ctx_.config.timeout, kMaxDrainTime));
        limited = true;
      }
      auto [e] = co_await socket_.async_wait(tcp::socket::wait_read, asio::experimental::as_tuple(use_awaitable));
      if (e) break;
    }
  }

  asio::awaitable<void> transaction() {
    std::optional<Order> order = co_await first_reply();
    if (!order) co_return;
    transaction_ = order->transaction;
    protocol_ = order->protocol;
    stage_ = Stage::CardData;
    CardAttempt attempt;
    co_await receive_card_data(*order, attempt);
    stage_ = Stage::Deciding;
    int32_t result = co_await record(*order, attempt);
    note_result(*order, attempt, result);
    if (order->protocol == 2 && result == kResultAuthorized) {
      co_await acknowledge(*order, attempt.entry);
      co_return;
    }
    // Decided and recorded: whether the client still hears it or not.
    stage_ = Stage::Answered;
    co_await send_last(result);
  }

  // Version 2 after a result of 1: the row is authorized but not captured
  // until the client sends the transaction number back. Whatever else
  // happens (the client closes, goes silent past the limit, sends another
  // number, the capture cannot be recorded) the authorization is voided,
  // so that no charge stands that the client did not acknowledge.
  asio::awaitable<void> acknowledge(const Order& order, const LedgerEntry& row) {
    // The watchdog may close the socket meanwhile; it must not stop this
    // coroutine between the capture and its answer, nor before the void.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    stage_ = Stage::Acknowledging;
    ctx_.voids->waiting_for(order.transaction, true);
    const char* lost = nullptr;
    bool answer = true;  // false once the connection is gone
    int32_t confirmation = kConfirmNotRecorded;
    std::string receipt;
    try {
      co_await send_int(kResultAuthorized);
      // --ack-timeout alone: the client may take that long to acknowledge,
      // whatever --timeout says of its other messages.
      set_deadline(SteadyClock::now() + ctx_.config.ack_timeout);
      uint32_t ack = co_await read_u32();
      if (ack != order.transaction) {
        confirmation = kConfirmWrongAcknowledgement;
        lost = "wrong_acknowledgement";
      } else {
        // The acknowledgement is in time: the client hears 1 or 30010 on
        // this connection, however slow the store, so the watchdog leaves it
        // open and the capture has a limit of its own.
        set_deadline(SteadyClock::time_point::max());
        // Signed before the capture, so that it is committed with it.
        receipt = make_receipt(order, row);
        WriteOutcome o = co_await capture(order.transaction, receipt);
        if (o == WriteOutcome::Stored) confirmation = kConfirmCaptured;
        else lost = o == WriteOutcome::GivenUp ? "capture_timeout" : "capture_not_recorded";
      }
    } catch (const std::exception&) {
      lost = timed_out_ ? "acknowledgement_timeout" : "connection_closed";
      answer = false;
    }
    stage_ = Stage::Answered;
    ctx_.voids->waiting_for(order.transaction, false);
    if (lost) {
      LogLine(LogLevel::Warn, "unacknowledged")
          .text("peer", peer_text())
          .field("txn", order.transaction)
          .text("reason", lost)
          .seconds("seconds", elapsed());
      ctx_.voids->void_now(row, lost);
    } else {
      LogLine(LogLevel::Info, "captured")
          .text("peer", peer_text())
          .field("txn", order.transaction)
          .field("amount_cents", row.amount_cents)
          .seconds("seconds", elapsed());
    }
    if (!answer) co_return;
    // After a 1 the receipt, as a string (empty when none could be signed):
    // the client reads it only after that 1.
    std::string last;
    append_be32(last, static_cast<uint32_t>(confirmation));
    if (confirmation == kConfirmCaptured) {
      append_be32(last, static_cast<uint32_t>(receipt.size()));
      last += receipt;
    }
    co_await send_last(last);
  }

  // The receipt of the captured purchase, or empty without a receipt key
  // or when signing fails (logged; the purchase stands without one).
  std::string make_receipt(const Order& order, const LedgerEntry& row) {
    std::shared_ptr<const P256PrivateKey> key = ctx_.receipt_key();
    if (!key) return "";
    try {
      ReceiptFields f;
      f.key_fingerprint = key->fingerprint();
      f.vendor = order.vendor;
      f.product = order.product;
      f.extra = order.extra;
      f.transaction = order.transaction;
      f.amount_cents = row.amount_cents;
      f.price_cents = order.price_cents;
      f.tax_cents = row.amount_cents - order.price_cents;
      f.captured = current_clock().now;
      f.buyer_name = order.buyer_name;
      f.buyer_email = order.buyer_email;
      const std::string body = receipt_body(f);
      std::vector<uint8_t> der = key->sign_der(reinterpret_cast<const uint8_t*>(body.data()), body.size());
      return signed_receipt(body, std::string(der.begin(), der.end()));
    } catch (const std::exception& e) {
      LogLine(LogLevel::Error, "receipt_failed").field("txn", order.transaction).text("error", e.what());
      return "";
    }
  }

  // The capture of an acknowledged authorization, waited for at most
  // --capture-timeout unless the store has taken it into its commit by
  // then (then until that commit ends). GivenUp: the limit passed first and
  // the capture will never be committed. The store's answer comes through
  // capture_timer_, which it cancels. A server that stops meanwhile gives
  // the capture up (give_up_waiting_captures), so that the row is voided at
  // the next start instead of captured behind the client's back.
  asio::awaitable<WriteOutcome> capture(uint32_t transaction, const std::string& receipt) {
    struct Answer {
      std::optional<WriteOutcome> outcome;
      asio::steady_timer* wake = nullptr;  // null once no one waits
    };
    auto answer = std::make_shared<Answer>();
    answer->wake = &capture_timer_;
    LedgerWrite w;
    w.kind = LedgerWrite::Capture;
    w.entry.transaction = transaction;
    w.entry.receipt = receipt;
    w.claim = std::make_shared<CaptureClaim>();
    auto claim = w.claim;
    struct StopWaiting {
      Answer& answer;
      CaptureClaim& claim;
      ServerContext& ctx;
      ~StopWaiting() {
        if (!answer.outcome) claim.give_up();
        answer.wake = nullptr;
        ctx.waiting_capture(&claim, false);
      }
    } stop_waiting{*answer, *claim, ctx_};
    ctx_.waiting_capture(claim.get(), true);
    auto executor = socket_.get_executor();
    std::atomic<size_t>& outstanding = ctx_.outstanding;
    ++outstanding;
    ctx_.ledger.write(std::move(w), [answer, executor, &outstanding](WriteOutcome o) mutable {
      // As in async_write_ledger: nothing of ours is touched after the count drops.
      {
        auto a = std::move(answer);
        asio::post(executor, [a, o]() {
          a->outcome = o;
          if (a->wake) a->wake->cancel();
        });
      }
      --outstanding;
    });
    capture_timer_.expires_after(ctx_.config.capture_timeout);
    co_await capture_timer_.async_wait(asio::experimental::as_tuple(use_awaitable));
    if (!answer->outcome && claim->give_up()) co_return WriteOutcome::GivenUp;
    while (!answer->outcome) {
      capture_timer_.expires_at(SteadyClock::time_point::max());
      co_await capture_timer_.async_wait(asio::experimental::as_tuple(use_awaitable));
    }
    co_return *answer->outcome;
  }

  asio::awaitable<WriteOutcome> write_ledger(LedgerWrite w) {
    co_return co_await async_write_ledger(ctx_.ledger, ctx_.outstanding, std::move(w), use_awaitable);
  }

  // The result to answer. A charge is durable before it is asked for: the
  // attempt is committed as a pending row (with the marks of its blocks, so
  // a replay of the same card data is caught in the same commit), then the
  // acquirer is asked, then its outcome is committed; 1 is answered only
  // once that outcome is on disk. A crash or a failed commit in between
  // leaves the row pending for the operator.
  asio::awaitable<int32_t> record(const Order& order, CardAttempt& attempt) {
    // Once the attempt may be on disk it is carried through to its outcome:
    // the watchdog ending the connection meanwhile closes the socket, but
    // must not stop the coroutine between the charge and its record.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    LedgerWrite insert;
    insert.entry = attempt.entry;
    if (!attempt.ask) {
      if (attempt.check_marks) {
        insert.marks = std::move(attempt.marks);
        insert.keep_marks = false;
        insert.replay_result = kResultReplayedCardData;
      }
      WriteOutcome stored = co_await write_ledger(std::move(insert));
      if (stored == WriteOutcome::Replayed) co_return kResultReplayedCardData;
      co_return stored == WriteOutcome::Stored ? attempt.entry.result : kResultStorageFailure;
    }
    insert.marks = std::move(attempt.marks);
    insert.replay_result = kResultReplayedCardData;
    WriteOutcome begun = co_await write_ledger(std::move(insert));
    if (begun == WriteOutcome::Replayed) co_return kResultReplayedCardData;
    if (begun != WriteOutcome::Stored) co_return kResultStorageFailure;
    LedgerWrite settle;
    settle.kind = LedgerWrite::Settle;
    settle.entry.transaction = order.transaction;
    settle.entry.result = ctx_.authorizer.charge(order, attempt.charge);
    wipe_string(attempt.charge.digits);
    // Version 2's authorization waits for the client's acknowledgement.
    if (order.protocol == 2 && settle.entry.result == kResultAuthorized) settle.entry.ack = AckState::Awaiting;
    WriteOutcome settled = co_await write_ledger(settle);
    if (settled == WriteOutcome::Stored) co_return settle.entry.result;
    // The client hears 30010, so a version-2 charge that may stand is undone.
    if (order.protocol == 2) ctx_.voids->void_now(attempt.entry, "outcome_not_recorded");
    co_return kResultStorageFailure;
  }

  // Reads the request and answers it: a refusal, or 0 and the key message.
  // The order comes back when the exchange goes on.
  asio::awaitable<std::optional<Order>> first_reply() {
    uint32_t length = co_await read_u32();
    if (length > ctx_.config.max_request_bytes) {
      stage_ = Stage::Answered;
      note_refused(kReplyMalformedRequest, nullptr, "request longer than --max-request-bytes");
      co_await record_refusal(nullptr, kReplyMalformedRequest);
      co_await send_last(kReplyMalformedRequest);
      co_return std::nullopt;
    }
    std::string record = co_await read_bytes(length);
    auto request = parse_purchase_request(record);
    RequestVerdict verdict = request ? verdict_on(*request) : RequestVerdict{kReplyMalformedRequest, {}};
    if (verdict.reply != kReplyGoOn) {
      stage_ = Stage::Answered;
      note_refused(verdict.reply, request ? &*request : nullptr, request ? nullptr : "request record malformed");
      co_await record_refusal(request ? &*request : nullptr, verdict.reply);
      co_await send_last(verdict.reply);
      co_return std::nullopt;
    }
    // This transaction's key, from its key message to its card data.
    key_ = ctx_.serving_key();
    std::string message;
    append_be32(message, kReplyGoOn);
    // Version 2 signs digests over this very request and number.
    if (verdict.order.protocol == 2)
      message += key_->key_message_2->build(verdict.order.transaction, record);
    else
      message += key_->key_message.build(verdict.order.transaction);
    co_await send(message);
    arm();  // the card data is the client's next message
    co_return verdict.order;
  }

  // A refused request becomes a row of its own, never a charge, so that the
  // operator sees why a vendor's purchases fail. The address's refusal
  // bucket (as large as its purchase bucket) bounds how fast refusals add
  // rows, and names are clipped to a catalog identifier's length, so a
  // refused request costs no more disk than a purchase. Beyond the bucket,
  // or when the store itself failed, the refusal is answered and not
  // recorded.
  asio::awaitable<void> record_refusal(const RequestFields* request, int32_t reply) {
    if (reply == kResultStorageFailure || !ctx_.refusal_rate.allow(peer_)) co_return;
    LedgerWrite w;
    LedgerEntry& e = w.entry;
    try {
      e.transaction = ctx_.numbers.next();
    } catch (const StoreError&) {
      co_return;  // no number to record it under; the answer stands
    }
    e.time = current_clock().now;
    if (request) {
      constexpr size_t kMaxName = 511;
      e.vendor = (*request)[wire::kVendorId].substr(0, kMaxName);
      e.product = (*request)[wire::kProductId].substr(0, kMaxName);
      e.extra = (*request)[wire::kAdditionalText].substr(0, kMaxExtraBytes);
      e.amount_cents = parse_price_cents((*request)[wire::kPriceText]).value_or(0);
      e.test = is_test_purchase((*request)[wire::kVendorId], (*request)[wire::kProductId]);
      auto version = parse_client_version((*request)[wire::kClientVersion]);
      e.protocol = version ? protocol_of_version(*version) : 0;
    } else {
      e.protocol = 0;
    }
    e.result = reply;
    e.refused = true;
    co_await write_ledger(std::move(w));
  }

  // The catalog's verdict, with a fresh transaction number when it lets the
  // purchase go on; a failing store refuses the request.
  RequestVerdict verdict_on(const RequestFields& request) {
    try {
      VersionRule rule{ctx_.config.min_version, ctx_.config.min_protocol, ctx_.op2 != nullptr};
      RequestVerdict v = check_request(request, ctx_.catalog, rule);
      // Only requests that would use up a number count against the address.
      if (v.reply == kReplyGoOn && !ctx_.request_rate.allow(peer_)) v.reply = kReplyTooManyRequests;
      if (v.reply == kReplyGoOn) v.order.transaction = ctx_.numbers.next();
      return v;
    } catch (const StoreError& e) {
      LogLine(LogLevel::Error, "store_failure").text("msg", "catalog or numbering failed").text("error", e.what());
      return RequestVerdict{kResultStorageFailure, {}};
    }
  }

  int32_t header_fault(uint32_t blocks, uint32_t digits, uint32_t length, uint32_t block) const {
    if (digits != key_->modulus_digits || block != key_->decryptor.block_size()) return kResultUndecryptable;
    if (length < kCardDataMinLength || length > kCardDataMaxLength) return kResultMalformedCardData;
    if (blocks != wire::CardBlockCountFor(length, block)) return kResultMalformedCardData;
    return 0;
  }

  asio::awaitable<void> receive_card_data(const Order& order, CardAttempt& attempt) {
    uint32_t header[wire::kCardHeaderFields];
    co_await fill(1);
    card_data_started_ = true;
    for (uint32_t& field : header) field = co_await read_u32();
    const uint32_t blocks = header[wire::kHeaderBlockCount], digits = header[wire::kHeaderModulusDigits];
    const uint32_t length = header[wire::kHeaderDataLength], block = header[wire::kHeaderBlockSize];
    Clock clock = current_clock();
    if (int32_t fault = header_fault(blocks, digits, length, block)) {
      attempt.entry = Authorizer::refused(order, fault, clock);
      co_return;
    }
    std::string plain;
    plain.reserve(size_t(blocks) * block);
    bool ok = true;
    for (uint32_t i = 0; i < blocks && ok; ++i) {
      mpz_class a, c;
      ok = co_await read_bigint(digits, a);
      ok = ok && co_await read_bigint(digits, c);
      ok = ok && key_->decryptor.decrypt(a, c, plain);
      if (ok) attempt.marks.push_back(BlockMark{key_->fingerprint, block_mark(a)});
    }
    if (!ok) {
      attempt.entry = Authorizer::refused(order, kResultUndecryptable, clock);
    } else if (plain.find_first_not_of('\0', length) != std::string::npos) {
      attempt.entry = Authorizer::refused(order, kResultMalformedCardData, clock);  // padding must be zero
    } else if (order.protocol == 2 && (card_data_first_word(plain) != order.transaction ||
                                       card_secrets_end(std::string_view(plain.data(), length)) > block)) {
      // Card data of another session: worthless here, and charged nowhere.
      // It leaves no mark, so that its own session can still use it. A card
      // number beyond the first block (the one that names the session) may
      // be another session's, so it counts as such.
      attempt.entry = Authorizer::refused(order, kResultOtherTransaction, clock);
      attempt.check_marks = true;
    } else {
      attempt.ask = ctx_.authorizer.assess(order, std::string_view(plain.data(), length), clock, attempt.entry,
                                           attempt.charge);
    }
    wipe_string(plain);
  }

  tcp::socket socket_;
  ServerContext& ctx_;
  asio::steady_timer timer_;  // the watchdog's
  asio::steady_timer capture_timer_;  // the capture's limit, cut short by the store's answer
  tcp::endpoint peer_endpoint_;
  AddressKey peer_;
  SteadyClock::time_point started_;
  std::shared_ptr<const ServingKey> key_;
  Stage stage_ = Stage::Request;
  uint32_t transaction_ = 0;
  int protocol_ = 0;
  bool card_data_started_ = false;  // a byte of it has come
  bool timed_out_ = false;
  SteadyClock::time_point deadline_{};
  std::vector<unsigned char> buf_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

ServingKey::ServingKey(const ElGamalKey& op, const ElGamalKey* op2, const ElGamalKey& encryption)
    : enc(encryption),
      key_message(op, enc),
      decryptor(enc),
      modulus_digits(static_cast<uint32_t>(to_digits(enc.p).size())),
      fingerprint(key_fingerprint(enc)),
      operator_fingerprint(key_fingerprint_hex(op, KeyKind::OperatorPrivate)),
      operator2_fingerprint(op2 ? key_fingerprint_hex(*op2, KeyKind::OperatorPrivate) : "none") {
  if (op2) key_message_2.emplace(*op2, enc);
}

asio::awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer, ServerContext& ctx) {
  metrics().connection_opened();
  struct Closed {
    ~Closed() { metrics().connection_closed(); }
  } closed;
  Exchange exchange(std::move(socket), peer, ctx);
  try {
    co_await (exchange.run() || exchange.watchdog());
  } catch (const std::exception&) {
  }
}

}  // namespace authd
