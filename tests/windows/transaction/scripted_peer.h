#pragma once
// A scripted authorization server on a loopback address and port 8921, on a
// thread of its own (plain blocking Winsock), that plays one whole exchange
// in the version the request names: key messages signed (by the native
// build, driver_vectors) for the driver's sample order, the card data
// decrypted with the encryption key's private half, then the answers its
// script gives, which may be any code the real server has, or a close where
// the real one would answer. Every wait is bounded.
#include <winsock2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bignum.h"

namespace transactiontest {

using Digits = std::vector<uint16_t>;

// What the native build signed; see tests/native/session/driver_vectors.cpp.
struct Vectors {
  std::string request;
  uint32_t txn = 0;
  std::map<std::string, Digits> numbers;  // p, x, v2va ... v2sb, v1va ... v1sb
};

// Read from CARTWELL_DRIVER_VECTORS (the file given at build time); nullopt
// when it is missing or incomplete.
std::optional<Vectors> ReadVectors(const char* path);

// Field `index` of a request record (16 fields of "%04x" + bytes).
std::optional<std::string> RequestField(const std::string& record, int index);

// What the peer answers. A first reply other than 0 ends the exchange; so
// does a result other than 1. In version 2 the confirmation follows the
// acknowledgement, unless the peer is to close once it has read it.
struct Script {
  int32_t firstReply = 0;
  int32_t result = 1;
  int32_t confirmation = 1;
  bool closeAfterAcknowledgement = false;
};

// What the peer saw of one exchange.
struct Seen {
  std::optional<std::string> request;
  bool keySent = false;
  std::optional<uint32_t> firstWord;  // of the decrypted card data
  std::optional<int32_t> ack;
  size_t bytesAfter = 0;  // what came after the last expected message
};

class CScriptedPeer {
 public:
  CScriptedPeer(const char* address, const Vectors& v, Script script = {});
  ~CScriptedPeer();
  CScriptedPeer(const CScriptedPeer&) = delete;
  CScriptedPeer& operator=(const CScriptedPeer&) = delete;
  bool Listening() const { return listening_; }
  const Seen& What() const { return seen_; }  // once the driver's run has ended

 private:
  void Serve();
  uint32_t FirstWord(const bignum& a, const bignum& c) const;

  const Vectors& v_;
  Script script_;
  SOCKET socket_ = INVALID_SOCKET;
  bool listening_ = false;
  Seen seen_;
  std::thread thread_;
};

}  // namespace transactiontest
