/*
 * Counts events into fixed arrays of atomics and renders them, on request, as Prometheus text. An
 * update picks a slot by linear search and adds to it with relaxed order. A scrape takes no lock
 * on the counters, so its numbers are read one after another and may straddle an update. Two parts
 * need more than that: the key fingerprints sit in a map behind a mutex, and the open-row figures
 * are published by a flag that is stored last and read first.
 */
#include "observe/metrics.h"

#include <cstdio>
#include <ctime>

namespace authd {
namespace {

// Writes one sample, as in name{le="0.5"} 7, or without braces when `labels` is empty. Labels
// arrive as finished key="value" text and are not escaped here, so a caller must not pass a value
// holding a quote, a backslash or a newline.
void line(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + value + "\n";
}

std::string num(uint64_t v) { return std::to_string(v); }

// %g gives the shortest usual form, 0.0025 or 10, where std::to_string would print 0.002500 and
// 10.000000 and so change the `le` label.
std::string bound(double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", b);
  return buf;
}

// Goes before the samples of `name` and once per name, since the text format allows a single TYPE
// for each metric.
void help(std::string& out, const char* name, const char* type, const char* text) {
  out += std::string("# HELP ") + name + " " + text + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// The names end up as label values in prometheus(), so renaming one starts a new time series. Code
// 0 has a name here but no entry in kCodes.
const char* result_name(int32_t code) {
  switch (code) {
    case 0: return "go_on";
    case 1: return "authorized";
    case 2: return "malformed_card_data";
    case 4: return "undecryptable";
    case 5: return "declined";
    case 20001: return "unknown_product";
    case 20002: return "malformed_request";
    case 20005: return "price_differs";
    case 20006: return "version_too_old";
    case 20007: return "too_many_requests";
    case 30007: return "acquirer_unreachable";
    case 30010: return "storage_failure";
    case 40009: return "amount_differs";
    case 40010: return "replayed_card_data";
    case 40011: return "other_transaction";
    case 40012: return "wrong_acknowledgement";
    case 50050: return "product_unavailable";
  }
  return "unknown";
}

void Metrics::outcome(int32_t code, double seconds) {
  // A code that is not in kCodes leaves i at kCodes.size(), which is the extra last slot that
  // prometheus() prints as "other".
  size_t i = 0;
  while (i < kCodes.size() && kCodes[i] != code) ++i;
  by_code_[i].fetch_add(1, std::memory_order_relaxed);
  // Finds the first bound that is not below `seconds`. Bounds are inclusive, as `le` demands:
  // 0.005 falls in slot 2 (0.005), 0.007 in slot 3 (0.01), and 12 passes all 13 bounds into the
  // last slot.
  size_t b = 0;
  while (b < kLatencyBounds.size() && seconds > kLatencyBounds[b]) ++b;
  latency_[b].fetch_add(1, std::memory_order_relaxed);
  // The sum is kept in whole microseconds so that it is a plain integer add. A negative time
  // counts as 0, because converting a negative double to an unsigned type is undefined.
  latency_micros_.fetch_add(static_cast<uint64_t>(seconds > 0 ? seconds * 1e6 : 0), std::memory_order_relaxed);
}

void Metrics::commit_batch(size_t entries) {
  // The same search as for latency: a batch of 3 goes under bound 4, one of 5000 into the extra
  // last slot.
  size_t b = 0;
  while (b < kBatchBounds.size() && entries > kBatchBounds[b]) ++b;
  batches_[b].fetch_add(1, std::memory_order_relaxed);
  batch_entries_.fetch_add(entries, std::memory_order_relaxed);
}

std::string Metrics::prometheus() const {
  auto get = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  std::string out;
  help(out, "cartwell_authd_transactions_total", "counter",
       "Connections by the last code answered: a refusal of the request or the result of the card data.");
  for (size_t i = 0; i < kCodes.size(); ++i)
    line(out, "cartwell_authd_transactions_total",
         "code=\"" + std::to_string(kCodes[i]) + "\",name=\"" + result_name(kCodes[i]) + "\"", num(get(by_code_[i])));
  line(out, "cartwell_authd_transactions_total", "code=\"other\",name=\"unknown\"", num(get(by_code_.back())));

  help(out, "cartwell_authd_transaction_seconds", "histogram",
       "Time from accepting a connection to its last answer.");
  // The slots hold separate counts, while Prometheus expects each bucket to include all the
  // smaller ones. With 3 in the first slot and 2 in the second, the lines read 3 and 5.
  uint64_t cumulative = 0;
  for (size_t b = 0; b < kLatencyBounds.size(); ++b) {
    cumulative += get(latency_[b]);
    line(out, "cartwell_authd_transaction_seconds_bucket", "le=\"" + bound(kLatencyBounds[b]) + "\"", num(cumulative));
  }
  cumulative += get(latency_.back());
  line(out, "cartwell_authd_transaction_seconds_bucket", "le=\"+Inf\"", num(cumulative));
  char sum[40];
  std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(get(latency_micros_)) / 1e6);
  line(out, "cartwell_authd_transaction_seconds_sum", "", sum);
  // The count is the same number as the +Inf bucket, not a counter of its own, so the two agree
  // even when outcomes arrive during the scrape.
  line(out, "cartwell_authd_transaction_seconds_count", "", num(cumulative));

  help(out, "cartwell_authd_open_connections", "gauge", "Client connections open now.");
  line(out, "cartwell_authd_open_connections", "", std::to_string(open_connections_.load(std::memory_order_relaxed)));

  help(out, "cartwell_authd_commit_batch_entries", "histogram", "Ledger writes committed together in one transaction.");
  cumulative = 0;
  for (size_t b = 0; b < kBatchBounds.size(); ++b) {
    cumulative += get(batches_[b]);
    line(out, "cartwell_authd_commit_batch_entries_bucket", "le=\"" + std::to_string(kBatchBounds[b]) + "\"",
         num(cumulative));
  }
  cumulative += get(batches_.back());
  line(out, "cartwell_authd_commit_batch_entries_bucket", "le=\"+Inf\"", num(cumulative));
  line(out, "cartwell_authd_commit_batch_entries_sum", "", num(get(batch_entries_)));
  line(out, "cartwell_authd_commit_batch_entries_count", "", num(cumulative));

  help(out, "cartwell_authd_store_errors_total", "counter", "Failed ledger commits and catalog reads.");
  line(out, "cartwell_authd_store_errors_total", "", num(get(store_errors_)));
  help(out, "cartwell_authd_timeouts_total", "counter", "Connections closed because the client was too slow.");
  line(out, "cartwell_authd_timeouts_total", "", num(get(timeouts_)));
  help(out, "cartwell_authd_protocol_errors_total", "counter", "Connections that broke the protocol.");
  line(out, "cartwell_authd_protocol_errors_total", "", num(get(protocol_errors_)));
  help(out, "cartwell_authd_key_reloads_total", "counter", "Encryption key reloads on SIGHUP, by outcome.");
  line(out, "cartwell_authd_key_reloads_total", "outcome=\"loaded\"", num(get(reloads_)));
  line(out, "cartwell_authd_key_reloads_total", "outcome=\"kept_old\"", num(get(failed_reloads_)));
  help(out, "cartwell_authd_void_retries_total", "counter",
       "Reversals the card processor did not make, asked again later.");
  line(out, "cartwell_authd_void_retries_total", "", num(get(void_retries_)));
  {
    // key_in_service() may change the map from another thread, so the lock is held while it is
    // walked.
    std::lock_guard<std::mutex> lock(keys_mutex_);
    if (!keys_.empty())
      help(out, "cartwell_authd_key_info", "gauge", "The keys in service, by their fingerprint (always 1).");
    for (const auto& [key, fingerprint] : keys_)
      line(out, "cartwell_authd_key_info", "key=\"" + key + "\",fingerprint=\"" + fingerprint + "\"", "1");
  }
  // Negative until ack_timeout() has been called; the metric is then left out.
  int64_t ack = ack_timeout_seconds_.load(std::memory_order_relaxed);
  if (ack >= 0) {
    help(out, "cartwell_authd_ack_timeout_seconds", "gauge",
         "How long a version-2 authorization waits for its acknowledgement (--ack-timeout).");
    line(out, "cartwell_authd_ack_timeout_seconds", "", std::to_string(ack));
  }
  // The acquire pairs with the release in open_rows(). Before the first such call the group is
  // omitted, as zeros would claim that nothing is open.
  if (open_rows_seen_.load(std::memory_order_acquire)) {
    // Indexed by OpenRows, so the order must follow the enum, and a new kind needs a name here:
    // the loops below run to the size of the arrays.
    static const char* const kStates[] = {"unacknowledged", "voiding", "pending"};
    help(out, "cartwell_authd_open_rows", "gauge",
         "Rows whose charge is open (version 2 unacknowledged, voiding, or left pending), as last read from the "
         "ledger.");
    for (size_t k = 0; k < open_count_.size(); ++k)
      line(out, "cartwell_authd_open_rows", std::string("state=\"") + kStates[k] + "\"",
           std::to_string(open_count_[k].load(std::memory_order_relaxed)));
    help(out, "cartwell_authd_oldest_open_row_age_seconds", "gauge",
         "Age of the oldest such row now (0: none), by its time in the ledger.");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (size_t k = 0; k < open_oldest_.size(); ++k) {
      int64_t oldest = open_oldest_[k].load(std::memory_order_relaxed);
      // With now at 1000, an oldest time of 940 gives 60. A time of 0, or one ahead of this
      // machine's clock, gives 0 and not a negative age.
      line(out, "cartwell_authd_oldest_open_row_age_seconds", std::string("state=\"") + kStates[k] + "\"",
           std::to_string(oldest > 0 && now > oldest ? now - oldest : 0));
    }
  }
  return out;
}

void Metrics::key_in_service(const std::string& key, const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  // Replaces the earlier fingerprint, so a key has one series at a time and the old one disappears
  // from the next scrape.
  keys_[key] = fingerprint;
}

// `kind` is used as an index and must not be Count. The flag is stored last, so a scrape that sees
// it set also sees figures from this call or a later one.
void Metrics::open_rows(OpenRows kind, int64_t count, int64_t oldest_time) {
  open_count_[size_t(kind)].store(count, std::memory_order_relaxed);
  open_oldest_[size_t(kind)].store(oldest_time, std::memory_order_relaxed);
  open_rows_seen_.store(true, std::memory_order_release);
}

Metrics& metrics() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive together.
  static Metrics m;
  return m;
}

}  // namespace authd
