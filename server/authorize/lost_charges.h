// Version-1 charges a previous run (or a crashed server of the cluster) left
// pending with a gateway: the client was never told, and the card may or
// may not have been charged. The gateway's status query decides each: its
// outcome is recorded; a charge the gateway never received is voided by its
// key first, so that it cannot arrive later. A row the gateway cannot
// settle now is asked about again with a growing pause; rows this run's
// connections leave undecided are found by a look every longest_retry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "authorize/gateway_processor.h"
#include "store/store.h"

namespace authd {

class LostCharges {
 public:
  // `settled_after`: how old a row must be before it is taken (the longest
  // a connection of any server may still be asking the gateway about it).
  LostCharges(LedgerStore& ledger, GatewayProcessor& gateway, std::chrono::seconds settled_after,
              std::chrono::milliseconds first_retry = std::chrono::seconds(1),
              std::chrono::milliseconds longest_retry = std::chrono::seconds(60));
  ~LostCharges();  // stops; what is left stays pending for the next start
  LostCharges(const LostCharges&) = delete;
  LostCharges& operator=(const LostCharges&) = delete;

 private:
  void loop();
  // One pass; true when nothing is left to settle.
  bool pass();

  LedgerStore& ledger_;
  GatewayProcessor& gateway_;
  std::chrono::seconds settled_after_;
  std::chrono::milliseconds first_retry_, longest_retry_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace authd
