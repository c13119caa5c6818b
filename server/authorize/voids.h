// Voiding the version-2 authorizations that were never acknowledged: the
// row is claimed (Voiding, so that no late acknowledgement can capture it),
// the card processor is asked to reverse the charge, then the row is
// recorded Voided. A processor that cannot reverse now, or a ledger write
// that fails, is tried again with a growing pause; a row claimed when the
// server stopped is reversed again at the next start (a processor undoes a
// transaction once however often it is asked).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "authorize/authorizer.h"
#include "store/store.h"

namespace authd {

class VoidQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // ack_timeout: how long a result of 1 waits for its acknowledgement.
  // first_retry, longest_retry: the pauses between failed attempts.
  VoidQueue(LedgerStore& ledger, Authorizer& authorizer, std::chrono::milliseconds ack_timeout,
            std::chrono::milliseconds first_retry = std::chrono::seconds(1),
            std::chrono::milliseconds longest_retry = std::chrono::seconds(60));
  // Stops: a void under way finishes the step it is in; the rest stay in
  // the ledger for the next start.
  ~VoidQueue();
  VoidQueue(const VoidQueue&) = delete;
  VoidQueue& operator=(const VoidQueue&) = delete;

  // What a previous run left: Awaiting rows and version-2 pending rows are
  // voided once their acknowledgement time has passed (counted from the
  // row's time), Voiding rows at once. Returns how many it took up. Throws
  // StoreError when the ledger cannot be read.
  size_t recover();
  // Looks at the ledger again every `interval` for rows that are due and
  // that no one voids: left by another server on the same ledger that
  // stopped and did not come back (or by this one before a lost database
  // write). Only rows older than the acknowledgement time are taken, and a
  // row being voided only once twice that time has passed, so a server that
  // is still waiting for its acknowledgement keeps its own.
  void rescan_every(std::chrono::milliseconds interval);
  // The acknowledgement of this row will not come (its connection closed,
  // timed out or sent something else): void it now. `reason` goes to the log.
  void void_now(const LedgerEntry& row, const char* reason);

  // Voids not yet finished.
  size_t outstanding() const;

  // A connection of this server waits for this row's acknowledgement (true)
  // or no longer does (false). A rescan leaves such a row alone: the row's
  // time is its attempt's, in whole seconds, so by the ledger it is due
  // before the wait that began with its result is over.
  void waiting_for(uint32_t transaction, bool waiting);

 private:
  struct Item {
    LedgerEntry row;
    std::string reason;
    bool claimed = false;   // VoidBegin stored
    bool reversed = false;  // the processor said so
    int failures = 0;
  };
  void add(Item item, Clock::time_point due);
  void loop();
  // Rows that are due by the ledger; `rescan` leaves out those that are
  // not yet due (recover schedules them).
  std::vector<LedgerEntry> open_rows();
  void rescan();

  LedgerStore& ledger_;
  Authorizer& authorizer_;
  std::chrono::milliseconds ack_timeout_, first_retry_, longest_retry_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Item> due_;
  std::set<uint32_t> known_;  // transactions in due_ or in the batch under way
  std::set<uint32_t> waiting_;  // awaiting their acknowledgement on a connection of this server
  std::chrono::milliseconds rescan_interval_{0};
  Clock::time_point next_rescan_ = Clock::time_point::max();
  size_t busy_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace authd
