// The component's whole session against a server whose key message the
// harness signs with the development operator keys (which the component of
// this build trusts), over the in-memory connection.
//
// Input:
//   byte 0: bit 0 the version (clear 1, set 2); bits 1-3 the most bytes one
//     receive returns (0: no limit), so integers arrive in pieces;
//   byte 1: the fault, modulo 4: 0 none; 1 the first reply is the u32 below
//     instead of 0; 2 one digit of one of the six numbers is changed after
//     signing; 3 the server's bytes end early, at the u16 below;
//   u32 the transaction number the key message carries (0 included);
//   u32 the fault's argument (reply, or number and digit index and xor);
//   u32 the result; u32 the confirmation (version 2);
//   the rest is sent after them.
// Oracles: the session succeeds exactly when the key message is the one
// signed, its transaction number is not 0, nothing cut the server's bytes
// short of what it must read, and the result (in version 2: and the
// confirmation) is 1; a changed number always fails with 10004 and a zero
// transaction number with 10003; it sends its request exactly as built; the
// card data it sends decrypts (with the server's own decryptor) to exactly
// the order's, naming the transaction in version 2; and in version 2 it
// acknowledges with exactly the transaction number, only after a result of 1.
#include "fuzz_check.h"
#include "keys.h"
#include "memory_connection.h"
#include "session_support.h"
#include "transaction_error.h"
#include "transaction_session.h"
#include "wire/big_digits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const int version = flags & 1 ? 2 : 1;
  const size_t chunk = (flags >> 1) & 7;
  const int fault = in.byte() % 4;
  const uint32_t transaction = in.u32(), argument = in.u32(), result = in.u32(), confirmation = in.u32();
  const std::string trailer = in.rest();

  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(fuzz::fuzz_order(), request, card,
                       version == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1);

  std::string key_message = fuzz::signed_key_message(version, transaction, request.bytes);
  bool changed = false;
  if (fault == 2) {
    size_t used = 0;
    std::optional<fuzz::KeyNumbers> numbers = fuzz::read_key_numbers(key_message, used);
    FUZZ_CHECK(numbers && used == key_message.size(), "the server's key message does not read back");
    authd::Digits& d = (*numbers)[(argument & 0xff) % 6];
    if (!d.empty()) {
      d[((argument >> 8) & 0xff) % d.size()] ^= static_cast<uint16_t>((argument >> 16) | 1);
      key_message = fuzz::encode_key_numbers(*numbers);
      changed = true;
    }
  }
  const uint32_t first_reply = fault == 1 ? argument : 0;
  std::string server;
  authd::append_be32(server, first_reply);
  const size_t key_at = server.size();
  server += key_message;
  const size_t result_at = server.size();
  authd::append_be32(server, result);
  authd::append_be32(server, confirmation);
  const size_t needed = version == 2 && result == 1 ? server.size() : result_at + 4;
  server += trailer;
  size_t cut = server.size();
  if (fault == 3) {
    cut = argument & 0xffff;
    if (cut < server.size()) server.resize(cut);
  }

  fuzz::MemoryPeer& peer = fuzz::memory_peer();
  peer.reset(server, chunk);
  CTransactionSession session("fuzz.invalid", version == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1);
  TransactionError = 0;
  const int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);

  const bool key_whole = cut >= result_at;
  const bool should_succeed = first_reply == 0 && !changed && transaction != 0 && cut >= needed && result == 1 &&
                              (version == 1 || confirmation == 1);
  FUZZ_CHECK((rc == 0) == should_succeed, "the session's outcome is not the server's");
  FUZZ_CHECK(rc == 0 || rc == -1, "Run returned neither 0 nor -1");
  FUZZ_CHECK(rc == 0 || TransactionError != 0, "a failure without its code");
  if (first_reply == 0 && cut >= result_at && changed)
    FUZZ_CHECK(TransactionError == 10004, "a changed key message not refused as one");
  if (first_reply == 0 && key_whole && !changed && transaction == 0)
    FUZZ_CHECK(TransactionError == 10003, "transaction 0 not refused as such");

  // What the session wrote: its request behind the length, then (once the
  // key message held) the card data, then in version 2 the acknowledgement.
  std::string frame;
  authd::append_be32(frame, static_cast<uint32_t>(request.bytes.size()));
  frame += request.bytes;
  const std::string& sent = peer.to_server;
  FUZZ_CHECK(sent.compare(0, frame.size(), frame) == 0, "the request sent is not the one built");
  const bool key_accepted = first_reply == 0 && key_whole && !changed && transaction != 0;
  if (!key_accepted) {
    FUZZ_CHECK(sent.size() == frame.size(), "the session sent more than its request to a server it cannot trust");
    return 0;
  }
  CardData named = card;
  if (version == 2) named.first = static_cast<int32_t>(transaction);
  size_t at = frame.size() +
              fuzz::check_card_upload(std::string_view(sent).substr(frame.size()), fuzz::encryption_key(), named);
  std::string ack;
  if (version == 2 && result == 1 && cut >= result_at + 4) authd::append_be32(ack, transaction);
  FUZZ_CHECK(sent.substr(at) == ack, "not exactly the acknowledgement after the card data");
  (void)key_at;
  return 0;
}
