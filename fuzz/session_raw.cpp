// The component's whole session against any bytes a server could send,
// over the in-memory connection.
//
// Input: byte 0: bit 0 the version (clear 1, set 2), bits 1-3 the most
// bytes one receive returns (0: no limit); the rest is everything the
// server sends, after which it closes.
// Oracles: the session never succeeds unless the key message in those bytes
// verifies for its request under the operator key of its version, as an
// independent client (GMP, its own reading of the layout) checks it, and
// carries a non-zero transaction number; it sends nothing but its request
// to a server whose key message it did not accept; when it succeeds, the
// card data it sent (under this build's server key) decrypts to exactly the
// order's, and in version 2 it acknowledged with the transaction number.
#include "fuzz_check.h"
#include "keys.h"
#include "memory_connection.h"
#include "session_support.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const int version = flags & 1 ? 2 : 1;
  const std::string server = in.rest();

  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(fuzz::fuzz_order(), request, card,
                       version == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1);
  fuzz::MemoryPeer& peer = fuzz::memory_peer();
  peer.reset(server, (flags >> 1) & 7);
  CTransactionSession session("fuzz.invalid", version == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1);
  const int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  FUZZ_CHECK(rc == 0 || rc == -1, "Run returned neither 0 nor -1");
  FUZZ_CHECK(rc == 0 || TransactionError != 0, "a failure without its code");

  std::string frame;
  oracle::PutU32(frame, static_cast<uint32_t>(request.bytes.size()));
  frame += request.bytes;
  const std::string& sent = peer.to_server;
  FUZZ_CHECK(sent.compare(0, frame.size(), frame) == 0, "the request sent is not the one built");

  // The key message as the independent client reads and checks it.
  std::optional<authd::UnpackedKey> key;
  size_t used = 0;
  std::optional<fuzz::KeyNumbers> n;
  if (server.size() >= 4 && server.compare(0, 4, std::string(4, '\0')) == 0)
    n = fuzz::read_key_numbers(std::string_view(server).substr(4), used);
  if (n) {
    authd::KeyMessage m{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5], {}};
    key = version == 1 ? authd::CheckKeyMessage(m, fuzz::operator_key())
                       : authd::CheckKeyMessageV2(m, fuzz::operator_key_2_oracle(), request.bytes);
  }
  const bool trusted = key && key->transaction != 0;
  if (!trusted) FUZZ_CHECK(sent.size() == frame.size(), "card data sent under a key message that does not hold");
  if (rc != 0) return 0;
  FUZZ_CHECK(trusted, "the session succeeded with a key message that does not verify");
  if (key->enc.p != fuzz::encryption_key().p || key->enc.y != fuzz::encryption_key().y) return 0;
  CardData named = card;
  if (version == 2) named.first = static_cast<int32_t>(key->transaction);
  size_t at = frame.size() +
              fuzz::check_card_upload(std::string_view(sent).substr(frame.size()), fuzz::encryption_key(), named);
  std::string ack;
  if (version == 2) oracle::PutU32(ack, key->transaction);
  FUZZ_CHECK(sent.substr(at) == ack, "not exactly the acknowledgement after the card data");
  return 0;
}
