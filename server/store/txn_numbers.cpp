/*
 * Numbers leave a queue under one lock; a refill that throws leaves it empty, so the next call
 * retries.
 */
#include "store/txn_numbers.h"

namespace authd {

uint32_t TransactionNumbers::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (free_.empty()) {
    std::vector<uint32_t> block = store_.reserve_transactions(block_);
    free_.assign(block.begin(), block.end());
  }
  uint32_t n = free_.front();
  free_.pop_front();
  return n;
}

}  // namespace authd
