/*
 * Holds the current phase and reports changes made through SetTransactionPhase to one optional
 * observer.
 */
#include "transaction_phase.h"

std::atomic<int32_t> CurrentTransactionPhase{kPhaseSetUp};

namespace {
std::atomic<TransactionPhaseObserver> phaseObserver{nullptr};
}

int32_t GetTransactionPhase() { return CurrentTransactionPhase.load(); }

void SetTransactionPhase(int32_t phase) {
  CurrentTransactionPhase = phase;
  // Loaded once, so a reset to nullptr on another thread cannot fall between test and call.
  if (TransactionPhaseObserver observer = phaseObserver.load()) observer(phase);
}

void SetTransactionPhaseObserver(TransactionPhaseObserver observer) { phaseObserver = observer; }
