// A blocking client of the server's protocol, written apart from the
// server: it sends what the component would never send (a bad record,
// another version, replayed or prepared bytes) and is cheap enough for the
// load generator. The numbers, keys and key messages are the wire oracle's
// (tests/native/oracle), which the session tests' scripted server speaks
// too; the layout is spelled out on its own (numbers, not the shared
// wire_layout.h), so that a fault there shows up against it.
// Tests build their records with the component's own code, and run them
// through the component's session where they need nothing it keeps to
// itself (the transaction number, each reply apart). Every socket wait has
// a time limit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/card_data.h"
#include "wire_layout.h"
#include "wire_oracle.h"

namespace authd {

// The oracle's names that the server tests use beside the server's own
// (whose Digits is the same type).
using Digits = oracle::Digits;
using oracle::CheckKeyMessage;
using oracle::CheckKeyMessageV2;
using oracle::FromDigits;
using oracle::KeyBytesV2;
using oracle::KeyMessage;
using oracle::PutDigits;
using oracle::PutU32;
using oracle::ReadU32;
using oracle::ToDigits;
using oracle::UnpackedKey;

class WireClient {
 public:
  // Connects to address:port; throws std::runtime_error on failure.
  WireClient(const std::string& address, uint16_t port, std::chrono::milliseconds timeout);
  // Takes over a connected stream socket (one end of a socket pair, say).
  WireClient(int fd, std::chrono::milliseconds timeout);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool send(const std::string& bytes);  // false when the peer is gone
  std::optional<int32_t> read_int();    // nothing on close, reset or timeout
  std::optional<Digits> read_bigint(size_t max_digits = 512);
  // True when the server closed the connection within the time limit
  // (reading and discarding anything that still arrives).
  bool wait_closed();
  void close();
  void reset();  // closes with a TCP reset

 private:
  bool read_exact(void* buf, size_t n);
  int fd_ = -1;
};

// The six numbers of the key message as they arrived.
std::optional<KeyMessage> read_key_message(WireClient& c);

// The same blocks under fresh randomness, made from the public key alone
// (a g^k, c y^k): what anyone who captured an encryption can send.
std::string rerandomize_card_data(const ElGamalKey& enc, const std::string& wire);

// Header and block pairs of the encrypted card data, as the component sends
// them, under the server key `enc`.
std::string encrypt_card_data(const ElGamalKey& enc, const std::string& plaintext);

// The (a, c) pairs of a well-formed encrypt_card_data output, in block order.
std::vector<std::pair<mpz_class, mpz_class>> decode_card_blocks(const std::string& wire);

// The string frame of the purchase request.
std::string frame_request(const std::string& record);

// A request record of any 16 fields, each with its "%04x" prefix (a field
// of 65536 bytes or more gets a wrong one, as a broken client would send).
std::string encode_request_record(const std::array<std::string, wire::kRequestFieldCount>& fields);

// Card data bytes of any strings, however long.
std::string encode_card_data(const CardDetails& card);

struct PurchaseOutcome {
  int32_t first_reply = -1;     // -1: none arrived
  int32_t result = -1;          // -1: none arrived
  int32_t confirmation = -1;    // version 2, after a result of 1; -1: none arrived (or none asked for)
  uint32_t transaction = 0;
  std::string card_data;        // the encrypted card data as sent
  std::string failure;          // what went wrong on the client's side, if anything
  // What the buyer is told: version 1's result of 1, or version 2's
  // confirmation of 1 after its result of 1.
  bool authorized(int protocol) const {
    return result == 1 && (protocol == 1 || confirmation == 1);
  }
};

// What a version-2 client does after a result of 1.
enum class AckMode {
  Send,   // acknowledge with the transaction number and read the confirmation
  Close,  // close the connection instead (the client killed, say)
  Reset,  // reset it (RST)
  Wrong,  // send another number and read the answer
  Silent, // send nothing and wait (bounded by the timeout) for the server to close
};

struct PurchaseOptions {
  int protocol = 2;
  const ElGamalKey* operator_public = nullptr;    // version 1's key
  const oracle::P256Key* operator_public_2 = nullptr;  // version 2's key
  // Sent instead of encrypting afresh: replays a prepared encryption.
  const std::string* encrypted = nullptr;
  AckMode ack = AckMode::Send;
  std::chrono::milliseconds timeout{20000};
  // Called after a result of 1, before the acknowledgement step.
  std::function<void()> before_ack;
  // Filled with the numbers the client acknowledged, before it sends each.
  bool* acknowledged = nullptr;
};

// One whole purchase in either version. In version 2 the plaintext's first
// word is set to the transaction number before it is encrypted.
PurchaseOutcome run_purchase(const std::string& address, uint16_t port, const std::string& record,
                             const std::string& plaintext, const PurchaseOptions& options);

// One whole purchase of version 1, the key message checked against the
// operator's public key. `encrypted` replays a prepared encryption instead of encrypting afresh
// (cheap for clients that buy many times); otherwise `plaintext` is encrypted
// under the received key.
PurchaseOutcome run_purchase(const std::string& address, uint16_t port, const std::string& record,
                             const std::string& plaintext, const ElGamalKey& operator_public,
                             std::chrono::milliseconds timeout, const std::string* encrypted = nullptr);

}  // namespace authd
