/*
 * Counts up from next_ under a lock, reserving another block on reaching end_.
 */
#include "txn_numbers.h"

namespace authd {

uint32_t TransactionNumbers::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ == end_) {
    next_ = store_.reserve_transactions(block_);
    end_ = next_ + block_;
  }
  return next_++;
}

}  // namespace authd
