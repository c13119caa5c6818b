#include "transaction_session.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "card_blocks.h"
#include "client_connection.h"
#include "elgamal.h"
#include "host_address.h"
#include "key_message.h"
#include "key_signature.h"
#include "modarith.h"
#include "session_stream.h"
#include "transaction_error.h"
#include "transaction_phase.h"
#include "winsock_err.h"

namespace {

// The socket events the connection waits for: read and write readiness.
constexpr long kReadWriteEvents = 1 | 2;
constexpr int32_t kAuthorized = 1;
constexpr int32_t kHighestMappedResult = 5;
constexpr int32_t kResultCodeBase = 50000;

// A result of 5 or less becomes 50000 + result. -50000 would so become 0,
// "no failure", for a purchase that was not authorized: it keeps its own
// value as its code instead, as any other unmapped result does.
int32_t ResultCode(int32_t result) {
  if (result > kHighestMappedResult || result == -kResultCodeBase) return result;
  return kResultCodeBase + result;
}

}  // namespace

CTransactionSession::CTransactionSession(std::string serverHost, ProtocolVersion version, int port,
                                         ConnectionRoute route)
    : serverHost_(std::move(serverHost)), version_(version), port_(port), route_(std::move(route)), active_(true) {
  CurrentTransactionPhase = kPhaseSetUp;  // not a step of a run: observers are not told
  SetTransactionError(0);
  load_verification_key();
  load_verification_key_2();
}

CTransactionSession::~CTransactionSession() = default;

bool CTransactionSession::Closed() const { return connection_->IsClosed(); }

void CTransactionSession::CancelTransaction() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!active_) return;
  // Remembered, so that a cancel before the connection exists (while the
  // address and the connection are being made, or before Run) still ends
  // the run once there is one.
  cancelled_ = true;
  if (connection_ && !connection_->IsClosed()) connection_->Abort();
}

void CTransactionSession::EndSession() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CancelTransaction();
  active_ = false;
  connection_.reset();
}

int32_t CTransactionSession::Run(const char* request, int32_t length, CardData card) {
  SetTransactionError(0);
  TransactionNumber = 0;
  receiptStatus_ = ReceiptOutcome::kNotAsked;
  receipt_.clear();
  int32_t code;
  try {
    SetTransactionPhase(kPhaseSetUp);  // inside: an observer is outside code
    code = RunSteps(request, length, card);
  } catch (const CWinsockErr&) {
    code = kErrorSocket;
  } catch (...) {
    code = kErrorOther;
  }
  try {
    EndSession();
  } catch (...) {
    // Closing can only fail once the outcome is known; it stays as it is.
  }
  if (code == 0) return 0;
  SetTransactionError(code);
  return -1;
}

int32_t CTransactionSession::RunSteps(const char* request, int32_t length, const CardData& card) {
  if (length < 0 || (length > 0 && request == nullptr)) return kErrorOther;
  {
    auto connection =
        std::make_unique<CClientConnection>(CHostAddress(serverHost_.c_str(), port_), kReadWriteEvents, route_);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    connection_ = std::move(connection);
    active_ = true;
    if (cancelled_) connection_->Abort();
  }
  if (Closed()) return kErrorCancelled;
  if (int32_t code = ExchangeRequest(request, length)) return code;

  SetTransactionPhase(kPhaseKeyMessage);
  if (Closed()) return kErrorCancelled;
  auto key = std::make_unique<ServerKey>();
  if (int32_t code = ReceiveKeyMessage(key.get(), request, length)) return code;
  if (Closed()) return kErrorCancelled;
  if (key->transaction == 0) return kErrorTransactionNumber;
  TransactionNumber = key->transaction;

  SetTransactionPhase(kPhaseCardData);
  if (Closed()) return kErrorCancelled;
  CardData named = card;
  // Version 2 names the transaction in the card data, so that an encryption
  // captured in one session is refused in every other.
  if (version_ == ProtocolVersion::kVersion2) named.first = static_cast<int32_t>(key->transaction);
  if (int32_t code = SendCardData(named, *key)) return code;

  if (int32_t code = AwaitResult(key->transaction)) return code;
  SetTransactionPhase(kPhaseFinished);
  return 0;
}

int32_t CTransactionSession::ExchangeRequest(const char* request, int32_t length) {
  SetTransactionPhase(kPhaseSendRequest);
  SendString(*connection_, request, length);
  SetTransactionPhase(kPhaseFirstReply);
  if (Closed()) return kErrorCancelled;
  int32_t reply = 0;
  connection_->ReadLong(reply);
  if (Closed()) return kErrorCancelled;
  return reply;
}

int32_t CTransactionSession::ReceiveKeyMessage(ServerKey* key, const char* request, int32_t length) {
  struct Numbers {
    bignum va, vb, ra, sa, rb, sb;
  };
  auto n = std::make_unique<Numbers>();
  bignum* order[] = {&n->va, &n->vb, &n->ra, &n->sa, &n->rb, &n->sb};
  for (bignum* x : order) {
    if (Closed()) return kErrorCancelled;
    if (ReceiveBigInt(*connection_, x) != 0) return kErrorKeyMessage;
  }
  if (Closed()) return kErrorCancelled;
  // The integer library expects normalized numbers; a leading zero digit
  // from the network is refused rather than passed on.
  for (bignum* x : order) {
    if (!IsNormalized(x)) return kErrorKeyMessage;
  }
  bool good;
  if (version_ == ProtocolVersion::kVersion1) {
    good = elgamal_verify(&n->va, &n->ra, &n->sa, &verify_p, &verify_y, &verify_g);
    if (Closed()) return kErrorCancelled;
    if (!good) return kErrorKeyMessage;
    good = elgamal_verify(&n->vb, &n->rb, &n->sb, &verify_p, &verify_y, &verify_g);
  } else {
    // Over the digests that bind Va and Vb to this request and this
    // transaction number, with the 2048-bit key: both must hold.
    struct Digests {
      bignum q0, ma, mb;
    };
    auto d = std::make_unique<Digests>();
    SubgroupOrder(&verify2_p, &d->q0);
    const uint32_t transaction = PackedTransaction(&n->va);
    KeyDigestNumber(KeyDigest::kA, request, length, transaction, &n->va, &n->vb, &d->q0, &d->ma);
    KeyDigestNumber(KeyDigest::kB, request, length, transaction, &n->va, &n->vb, &d->q0, &d->mb);
    good = KeySignatureValid(&d->ma, &n->ra, &n->sa, &verify2_p, &verify2_g, &verify2_y);
    if (Closed()) return kErrorCancelled;
    if (!good) return kErrorKeyMessage;
    good = KeySignatureValid(&d->mb, &n->rb, &n->sb, &verify2_p, &verify2_g, &verify2_y);
  }
  if (Closed()) return kErrorCancelled;
  if (!good) return kErrorKeyMessage;
  return UnpackKeyMessage(&n->va, &n->vb, key) ? 0 : kErrorKeyMessage;
}

int32_t CTransactionSession::SendCardData(const CardData& card, const ServerKey& key) {
  std::vector<uint8_t> plain = SerializeCardData(card);
  const auto length = static_cast<int32_t>(plain.size());
  const int32_t size = CardBlockSize(&key.p);
  if (size < 1) return kErrorKeyMessage;  // unpacking already refuses such a modulus
  std::vector<uint8_t> block;
  try {
    block.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  }

  SetTransactionPhase(kPhaseCardHeader);
  int32_t header[wire::kCardHeaderFields];
  header[wire::kHeaderBlockCount] = CardBlockCount(length, size);
  header[wire::kHeaderModulusDigits] = key.p.count;
  header[wire::kHeaderDataLength] = length;
  header[wire::kHeaderBlockSize] = size;
  for (int32_t value : header) {
    if (Closed()) return kErrorCancelled;
    connection_->WriteLong(value);
  }

  SetTransactionPhase(kPhaseFullBlocks);
  const int32_t full = length / size;
  for (int32_t i = 0; i < full; ++i) {
    if (int32_t code = SendBlock(plain.data() + i * size, size, key)) return code;
  }

  SetTransactionPhase(kPhaseLastBlock);
  if (Closed()) return kErrorCancelled;
  const int32_t rest = length % size;
  if (rest == 0) return 0;
  std::fill(block.begin(), block.end(), 0);
  std::copy(plain.begin() + full * size, plain.end(), block.begin());
  return SendBlock(block.data(), size, key);
}

int32_t CTransactionSession::SendBlock(const uint8_t* bytes, int32_t size, const ServerKey& key) {
  struct Work {
    bignum m, a, c;
  };
  auto w = std::make_unique<Work>();
  bn_from_bytes(bytes, size, &w->m);  // zero bytes at the end: elgamal_encrypt normalizes
  elgamal_encrypt(&key.p, &key.g, &key.y, &w->m, &w->a, &w->c);
  if (Closed()) return kErrorCancelled;
  SendBigInt(*connection_, &w->a);
  SendBigInt(*connection_, &w->c);
  return 0;
}

int32_t CTransactionSession::AwaitResult(uint32_t transaction) {
  SetTransactionPhase(kPhaseResult);
  if (Closed()) return kErrorCancelled;
  int32_t result = 0;
  connection_->ReadLong(result);
  if (Closed()) return kErrorCancelled;
  if (result != kAuthorized) return ResultCode(result);
  return version_ == ProtocolVersion::kVersion2 ? Acknowledge(transaction) : 0;
}

// Still in the result's phase: to the buyer this is the one wait for the
// answer. Only a confirmation of 1 is a purchase; any other value fails the
// run as a result would, and a server that closes instead fails it too.
int32_t CTransactionSession::Acknowledge(uint32_t transaction) {
  if (Closed()) return kErrorCancelled;
  int32_t confirmation = 0;
  try {
    connection_->WriteLong(static_cast<int32_t>(transaction));
    if (Closed()) return kErrorCancelled;
    connection_->ReadLong(confirmation);
  } catch (const CWinsockErr&) {
    // Some of the acknowledgement may have reached the server, which then
    // captures the purchase: it may stand although no confirmation came.
    return kErrorLostAfterAcknowledgement;
  }
  if (Closed()) return kErrorCancelled;
  if (confirmation != wire::kCaptureConfirmed) return ResultCode(confirmation);
  ReceiveReceipt();
  return 0;
}

// After a confirmation of 1 the purchase stands: nothing here can turn it
// into a failure. A receipt longer than the bound is not read at all, so a
// server cannot make the component hold more than that.
void CTransactionSession::ReceiveReceipt() {
  receiptStatus_ = ReceiptOutcome::kMissing;
  try {
    int32_t length = 0;
    connection_->ReadLong(length);
    if (Closed() || length == 0) return;
    if (length < 0 || length > wire::kMaxReceiptBytes) {
      receiptStatus_ = ReceiptOutcome::kRefused;
      return;
    }
    std::string bytes;
    std::vector<char> chunk(static_cast<size_t>(length) + 1);
    while (bytes.size() < static_cast<size_t>(length)) {
      const int want = length - static_cast<int>(bytes.size());
      const int got = connection_->Read(chunk.data(), want + 1);
      if (got <= 0 || Closed()) return;  // closed before the whole receipt came
      bytes.append(chunk.data(), static_cast<size_t>(got));
    }
    receipt_ = std::move(bytes);
    receiptStatus_ = ReceiptOutcome::kReceived;
  } catch (const CWinsockErr&) {
    // The server closed or broke the connection after its confirmation.
  } catch (const std::bad_alloc&) {
  }
}
