// The whole server connection, over a socket pair, with a real SQLite
// ledger and the simulated acquirer: the request record, the key message,
// the card data, the result and, in version 2, the acknowledgement and the
// capture confirmation.
//
// Input: byte 0 is a set of flags.
//   bit 0 set: raw. The rest of the input is sent as it stands, the sending
//     side is shut, and whatever the server answers is read to its end.
//   Otherwise the harness plays a client, which gets the server past its
//   cryptography:
//     u16 length, then the request record (sent behind its length word);
//     u16 length, then the card data plaintext (at most 4096 bytes),
//       encrypted block by block under the key the key message carries;
//     bit 1: in version 2, the plaintext's first word is set to the key
//       message's transaction number first, as the component does;
//     bits 2-3, after a version-2 result of 1: 0 acknowledges with the
//       transaction number, 1 with that number xor the next u32 of input
//       (or 1 when that is 0), 2 sends the first (that u32 mod 4) bytes of
//       the number and closes, 3 resets the connection.
// The catalog holds FUZZ/ZORIN at 19.99 and FUZZ/OFF at 5.00, disabled.
// Oracles: the connection always ends; the key message the server sends
// verifies for the request under the operator key of its version and
// carries the server's encryption key; once it has ended, no ledger row is
// pending, a refusal is never authorized and never awaits or is captured,
// a version-1 row has nothing to acknowledge, a version-2 authorization is
// captured or voided, never left awaiting; a confirmation of 1 means its
// row is captured, and a version-2 result of 1 not acknowledged with the
// right number ends voided; a version-1 result of 1 is an authorized row;
// a connection leaves at most one row that is not a refusal, and none
// holds more of the card number than its last four digits.
#include <sys/socket.h>

#include <chrono>

#include "authorize/request_check.h"
#include "fuzz_check.h"
#include "keys.h"
#include "pair_server.h"
#include "wire/result_codes.h"
#include "wire_client.h"

namespace {

using namespace authd;
using namespace std::chrono_literals;

// What a harness client saw; -1 for what never arrived.
struct Seen {
  int protocol = 0;
  int32_t first_reply = -1, result = -1, confirmation = -1;
  uint32_t transaction = 0;
  bool acknowledged_right = false;
};

void play_client(WireClient& client, fuzz::Input& in, uint8_t flags, Seen& seen) {
  const std::string record = in.bytes(in.u16());
  std::string plaintext = in.bytes(std::min<size_t>(in.u16(), 4096));
  const uint32_t wrong = in.u32();
  if (std::optional<RequestFields> fields = parse_purchase_request(record))
    if (std::optional<int64_t> v = parse_client_version((*fields)[wire::kClientVersion]))
      seen.protocol = protocol_of_version(*v);

  if (!client.send(frame_request(record))) return;
  std::optional<int32_t> first = client.read_int();
  if (!first) return;
  seen.first_reply = *first;
  if (*first != kReplyGoOn) return;
  FUZZ_CHECK(seen.protocol == 1 || seen.protocol == 2, "a request of neither version went on");

  std::optional<KeyMessage> m = read_key_message(client);
  FUZZ_CHECK(m.has_value(), "no whole key message after the go-on reply");
  std::optional<UnpackedKey> key = seen.protocol == 1 ? CheckKeyMessage(*m, fuzz::operator_key())
                                                      : CheckKeyMessageV2(*m, fuzz::operator_key_2_oracle(), record);
  FUZZ_CHECK(key.has_value(), "the server's key message does not verify");
  FUZZ_CHECK(key->enc.p == fuzz::encryption_key().p && key->enc.y == fuzz::encryption_key().y,
             "the key message carries another encryption key");
  seen.transaction = key->transaction;

  if (seen.protocol == 2 && (flags & 2) && plaintext.size() >= 4)
    for (int i = 0; i < 4; ++i) plaintext[i] = static_cast<char>(key->transaction >> (8 * i));
  if (!client.send(encrypt_card_data(key->enc, plaintext))) return;
  std::optional<int32_t> result = client.read_int();
  if (!result) return;
  seen.result = *result;
  if (seen.protocol != 2 || *result != kResultAuthorized) return;

  switch ((flags >> 2) & 3) {
    case 0:
    case 1: {
      uint32_t ack = key->transaction;
      if ((flags >> 2) & 1) ack ^= wrong ? wrong : 1;
      seen.acknowledged_right = ack == key->transaction;
      if (!client.send(std::string{char(ack >> 24), char(ack >> 16), char(ack >> 8), char(ack)})) return;
      if (std::optional<int32_t> c = client.read_int()) seen.confirmation = *c;
      return;
    }
    case 2: {
      // Part of the right number (none to three bytes), then the end.
      const uint32_t t = key->transaction;
      client.send(std::string{char(t >> 24), char(t >> 16), char(t >> 8), char(t)}.substr(0, wrong % 4));
      client.close();
      return;
    }
    default: client.reset(); return;
  }
}

void check_ledger(SqliteStore& store, const Seen& seen, bool raw) {
  std::vector<LedgerEntry> rows = store.list(LedgerFilter{});
  int decided = 0;
  for (const LedgerEntry& r : rows) {
    FUZZ_CHECK(!r.pending, "a row left pending after its connection ended");
    FUZZ_CHECK(r.last4.size() <= 4, "more of the card number kept than its last four digits");
    if (r.refused) {
      FUZZ_CHECK(r.result != kResultAuthorized && r.ack == AckState::None, "a refusal authorized or awaiting");
      continue;
    }
    ++decided;
    if (r.protocol == 1) FUZZ_CHECK(r.ack == AckState::None, "a version-1 row with an acknowledgement state");
    if (r.protocol == 2 && r.result == kResultAuthorized)
      FUZZ_CHECK(r.ack == AckState::Captured || r.ack == AckState::Voided,
                 "a version-2 authorization neither captured nor voided");
    if (r.protocol == 2 && r.result != kResultAuthorized)
      FUZZ_CHECK(r.ack == AckState::None, "an acknowledgement state on a row not authorized");
    if (raw || r.transaction != seen.transaction) continue;
    if (seen.protocol == 2 && seen.result == kResultAuthorized) {
      if (seen.confirmation == kConfirmCaptured)
        FUZZ_CHECK(r.ack == AckState::Captured, "confirmed 1 but the row is not captured");
      if (!seen.acknowledged_right) FUZZ_CHECK(r.ack == AckState::Voided, "not acknowledged but not voided");
    }
    if (seen.protocol == 1 && seen.result == kResultAuthorized)
      FUZZ_CHECK(r.result == kResultAuthorized, "a result of 1 without an authorized row");
    if (seen.result > 0) FUZZ_CHECK(r.result == seen.result, "the row's result is not the one sent");
  }
  FUZZ_CHECK(decided <= 1, "one connection left more than one decided row");
  if (!raw && seen.result == kResultAuthorized) FUZZ_CHECK(decided == 1, "a result of 1 without its row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const bool raw = flags & 1;
  fuzz::PairServer server(fuzz::ledger_path());
  Seen seen;
  {
    const int fd = server.connect();
    WireClient client(fd, 5s);
    if (raw) {
      client.send(in.rest());
      ::shutdown(fd, SHUT_WR);
      client.wait_closed();
    } else {
      play_client(client, in, flags, seen);
    }
  }
  FUZZ_CHECK(server.settle(10s), "the connection, a void or a write never finished");
  check_ledger(server.store(), seen, raw);
  return 0;
}
