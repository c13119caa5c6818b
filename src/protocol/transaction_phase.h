// The step the transaction session is in, component-wide. The progress
// display reads it (GetTransactionPhase) or is fed each change through the
// phase observer; after a run it keeps its last value, which names the step
// where a failure arose.
#pragma once

#include <atomic>
#include <cstdint>

enum TransactionPhase : int32_t {
  kPhaseSetUp = 0,         // address and connection objects made, nothing waits
  kPhaseSendRequest = 1,   // connecting, sending the purchase request
  kPhaseFirstReply = 2,    // waiting for the server's first reply
  kPhaseKeyMessage = 4,    // receiving and checking the signed key message
  kPhaseCardData = 6,      // entering the encrypted card data
  kPhaseCardHeader = 8,    // sending the header of the card data
  kPhaseFullBlocks = 9,    // encrypting and sending the full blocks
  kPhaseLastBlock = 10,    // encrypting and sending the padded last block
  kPhaseResult = 7,        // waiting for the authorization result
  kPhaseFinished = 12,     // closing after an authorization
};

// Atomic so that a display on another thread may sample it.
extern std::atomic<int32_t> CurrentTransactionPhase;

int32_t GetTransactionPhase();
void SetTransactionPhase(int32_t phase);

// The progress display's feed: called on the session's thread with every
// phase the session enters, in order. nullptr (the default) for none.
using TransactionPhaseObserver = void (*)(int32_t phase);
void SetTransactionPhaseObserver(TransactionPhaseObserver observer);
