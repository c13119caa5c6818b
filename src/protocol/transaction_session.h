// One purchase transaction with the authorization server, over one TCP
// connection to port 8921: the request in the clear, the server's signed key
// message checked against the built-in verification key, the card data
// ElGamal-encrypted block by block, the authorization result and, in
// version 2 of the exchange, its acknowledgement and the server's capture
// confirmation. The session records the phase it is in
// (transaction_phase.h) and reduces every failure to one code
// (TransactionError).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "connection_route.h"
#include "protocol_version.h"
#include "purchase_order.h"
#include "wire_layout.h"

class CClientConnection;
struct ServerKey;

inline constexpr const char* kDefaultAuthServerHost = "localhost";
inline constexpr int kAuthServerPort = wire::kPort;

// Codes of the session's own failures.
inline constexpr int32_t kErrorTransactionNumber = 10003;
inline constexpr int32_t kErrorKeyMessage = 10004;
inline constexpr int32_t kErrorOutOfMemory = 10005;
inline constexpr int32_t kErrorSocket = 10006;
inline constexpr int32_t kErrorCancelled = 10011;
inline constexpr int32_t kErrorOther = 10012;
// Version 2: the connection failed once the acknowledgement was on its way,
// before the server's confirmation came. The server may have captured the
// purchase; the buyer is told so, never that nothing could be connected.
inline constexpr int32_t kErrorLostAfterAcknowledgement = 10013;

// What came of the receipt step after a confirmation of 1 (version 2): the
// purchase stands whichever it is.
enum class ReceiptOutcome : int32_t {
  kNotAsked = 0,  // no confirmation of 1 (version 1, or no purchase)
  kReceived = 1,  // bytes of a receipt came (whether they verify is the caller's check)
  kMissing = 2,   // the server closed, sent none (length 0) or the run was cancelled first
  kRefused = 3,   // a length beyond wire::kMaxReceiptBytes, or negative: not read
};

class CTransactionSession {
 public:
  // serverHost is the AuthServerHost setting: a name or dotted IPv4 address.
  // version is the exchange this session speaks; the request given to Run
  // must name the same (BuildPurchaseRequest with that version). Without
  // one it is version 1, as it was before the version could be chosen: the
  // product's own callers always name the version they were set to.
  // port: the component always asks 8921; the Linux tool may name another
  // (a test server, a balancer). route: how the connection goes, as the
  // caller read it from the proxy settings; straight without one.
  explicit CTransactionSession(std::string serverHost = kDefaultAuthServerHost,
                               ProtocolVersion version = ProtocolVersion::kVersion1, int port = kAuthServerPort,
                               ConnectionRoute route = {});
  ~CTransactionSession();
  CTransactionSession(const CTransactionSession&) = delete;
  CTransactionSession& operator=(const CTransactionSession&) = delete;

  // 0 when the server authorized the purchase (in version 2: and confirmed
  // its capture after the acknowledgement); -1 otherwise, with the code in
  // TransactionError. Never throws. A negative length is refused before
  // anything is sent (10012). In version 2 the card data's first word is
  // replaced by the transaction number of the key message.
  int32_t Run(const char* request, int32_t length, CardData card);

  // If the session is active: aborts the connection when it is open, and
  // marks the session cancelled, so that a cancel that comes before the
  // connection exists ends the run too. Safe from the progress display's
  // thread while Run waits; Run then ends with 10011 at its next test.
  void CancelTransaction();

  // Cancels, then destroys the connection; the session becomes inactive.
  void EndSession();

  // The last run's receipt step, and the receipt's bytes when one came.
  ReceiptOutcome ReceiptStatus() const { return receiptStatus_; }
  const std::string& Receipt() const { return receipt_; }

 private:
  int32_t RunSteps(const char* request, int32_t length, const CardData& card);
  int32_t ExchangeRequest(const char* request, int32_t length);
  int32_t ReceiveKeyMessage(ServerKey* key, const char* request, int32_t length);
  int32_t SendCardData(const CardData& card, const ServerKey& key);
  int32_t SendBlock(const uint8_t* block, int32_t size, const ServerKey& key);
  int32_t AwaitResult(uint32_t transaction);
  int32_t Acknowledge(uint32_t transaction);
  void ReceiveReceipt();
  bool Closed() const;

  std::string serverHost_;
  ProtocolVersion version_;
  int port_;
  ConnectionRoute route_;
  // Guards active_ and connection_ against a cancel from another thread;
  // recursive because EndSession cancels under it.
  mutable std::recursive_mutex lock_;
  bool active_ = false;
  bool cancelled_ = false;  // a cancel came while active; it holds for the whole session
  std::unique_ptr<CClientConnection> connection_;
  ReceiptOutcome receiptStatus_ = ReceiptOutcome::kNotAsked;
  std::string receipt_;
};
