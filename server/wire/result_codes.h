// Codes the server answers. The first reply comes after the purchase
// request; the result is the last integer of a transaction.
#pragma once

#include <cstdint>

namespace authd {

enum FirstReply : int32_t {
  kReplyGoOn = 0,
  kReplyUnknownProduct = 20001,   // vendor or product unknown or disabled
  kReplyMalformedRequest = 20002, // the request record could not be parsed
  kReplyPriceDiffers = 20005,     // request price differs from the catalog
  kReplyVersionTooOld = 20006,    // client version below the minimum
  kReplyTooManyRequests = 20007,  // this client address asked too often; try again later
};

enum AuthResult : int32_t {
  kResultAuthorized = 1,
  kResultMalformedCardData = 2,
  kResultUndecryptable = 4,
  kResultDeclined = 5,
  kResultAcquirerUnreachable = 30007,
  kResultStorageFailure = 30010,  // the ledger could not record the decision
  kResultAmountDiffers = 40009,
  kResultReplayedCardData = 40010,  // this encryption of card data was accepted before
  kResultOtherTransaction = 40011,  // version 2: the card data names another transaction
  kResultProductUnavailable = 50050,
};

// Version 2: after a result of 1 the client acknowledges with the
// transaction number and the server answers its confirmation.
enum Confirmation : int32_t {
  kConfirmCaptured = 1,
  kConfirmNotRecorded = 30010,  // the capture could not be recorded
  kConfirmWrongAcknowledgement = 40012,  // the integer read was not the transaction number
};

}  // namespace authd
