// Ledger writes as the store tests make them, and reading the ledger back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "store/store.h"

namespace authd::ledger_writes {

// Runs one write and waits (bounded) for its outcome.
inline WriteOutcome write_now(LedgerStore& store, LedgerWrite w) {
  auto done = std::make_shared<std::promise<WriteOutcome>>();
  auto result = done->get_future();
  store.write(std::move(w), [done](WriteOutcome o) { done->set_value(o); });
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the store did not answer";
    return WriteOutcome::Failed;
  }
  return result.get();
}

// A purchase whose processor is being asked, with the marks of its blocks.
inline LedgerWrite attempt(uint32_t txn, std::vector<BlockMark> marks) {
  LedgerWrite w;
  w.entry.transaction = txn;
  w.entry.vendor = "V";
  w.entry.product = "P";
  w.entry.pending = true;
  w.marks = std::move(marks);
  w.replay_result = 40010;
  return w;
}

// A write that names its row by number only (settle, capture, void).
inline LedgerWrite by_number(LedgerWrite::Kind kind, uint32_t txn, int32_t result = 0) {
  LedgerWrite w;
  w.kind = kind;
  w.entry.transaction = txn;
  w.entry.result = result;
  return w;
}

inline LedgerWrite settle(uint32_t txn, int32_t result) { return by_number(LedgerWrite::Settle, txn, result); }

// A version-2 purchase whose processor is being asked.
inline LedgerWrite authorized_v2(uint32_t txn) {
  LedgerWrite w = attempt(txn, {});
  w.entry.protocol = 2;
  w.entry.amount_cents = 1999;
  return w;
}

inline std::map<uint32_t, LedgerEntry> rows_by_number(LedgerStore& store) {
  std::map<uint32_t, LedgerEntry> out;
  for (auto& e : store.list(LedgerFilter{})) out[e.transaction] = e;
  return out;
}

}  // namespace authd::ledger_writes
