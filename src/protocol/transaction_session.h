// One purchase transaction with the authorization server, over one TCP
// connection to port 8921: the request in the clear, the server's signed key
// message checked against the built-in verification key, the card data
// ElGamal-encrypted block by block, the authorization result. The session
// records the phase it is in (transaction_phase.h) and reduces every failure
// to one code (TransactionError).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

class CTransactionSession {
 public:
  // serverHost is the AuthServerHost setting: a name or dotted IPv4 address.
  explicit CTransactionSession(std::string serverHost = kDefaultAuthServerHost);
  ~CTransactionSession();
  CTransactionSession(const CTransactionSession&) = delete;
  CTransactionSession& operator=(const CTransactionSession&) = delete;

  // 0 when the server authorized the purchase; -1 otherwise, with the code
  // in TransactionError. Never throws. A negative length is refused before
  // anything is sent (10012).
  int32_t Run(const char* request, int32_t length, CardData card);

  // If the session is active: aborts the connection when it is open, and
  // marks the session cancelled, so that a cancel that comes before the
  // connection exists ends the run too. Safe from the progress display's
  // thread while Run waits; Run then ends with 10011 at its next test.
  void CancelTransaction();

  // Cancels, then destroys the connection; the session becomes inactive.
  void EndSession();

 private:
  int32_t RunSteps(const char* request, int32_t length, const CardData& card);
  int32_t ExchangeRequest(const char* request, int32_t length);
  int32_t ReceiveKeyMessage(ServerKey* key);
  int32_t SendCardData(const CardData& card, const ServerKey& key);
  int32_t SendBlock(const uint8_t* block, int32_t size, const ServerKey& key);
  int32_t AwaitResult();
  bool Closed() const;

  std::string serverHost_;
  // Guards active_ and connection_ against a cancel from another thread;
  // recursive because EndSession cancels under it.
  mutable std::recursive_mutex lock_;
  bool active_ = false;
  bool cancelled_ = false;  // a cancel came while active; it holds for the whole session
  std::unique_ptr<CClientConnection> connection_;
};
