// Hands out transaction numbers: non-zero, never held by two ledger rows,
// never handed out twice within a round of the numbering. Numbers are
// reserved from the store in blocks, so a restart skips the rest of a block
// instead of reusing it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "store/store.h"

namespace authd {

class TransactionNumbers {
 public:
  explicit TransactionNumbers(LedgerStore& store, uint32_t block = 1024) : store_(store), block_(block) {}
  uint32_t next();  // throws StoreError when no block can be reserved

 private:
  LedgerStore& store_;
  uint32_t block_;
  std::mutex mutex_;
  std::deque<uint32_t> free_;
};

}  // namespace authd
