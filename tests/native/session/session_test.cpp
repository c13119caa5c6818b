// The transaction session against a scripted server on a loopback address.
// The server signs with the operator's private key, so the built-in
// verification key accepts it, and decrypts the card data with GMP.
#include "transaction_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <functional>
#include <map>
#include <mutex>
#include <future>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "../../portable/protocol/test_groups.h"
#include "bignum.h"
#include "card_blocks.h"
#include "receipt_check.h"
#include "scripted_server.h"
#include "transaction_error.h"
#include "transaction_phase.h"

namespace {

using namespace std::chrono_literals;

// The component's integer of the same value.
bignum ToBignum(const mpz_class& x) {
  bignum b{};
  Digits d = ToDigits(x);
  for (size_t i = 0; i < d.size(); ++i) b.digits[i] = d[i];
  b.count = static_cast<uint16_t>(d.size());
  return b;
}

const std::string kRequest = "0003Ann0004TEST0003100";
// What a version-2 client sends; the digests cover every byte of it.
const std::string kRequest2 = "0003Ann0004TEST0003200";

std::vector<int32_t>& RecordedPhases() {
  static std::vector<int32_t> phases;
  return phases;
}
void RecordPhase(int32_t phase) { RecordedPhases().push_back(phase); }

const std::vector<int32_t> kGoodRunPhases = {0, 1, 2, 4, 6, 8, 9, 10, 7, 12};

const ElGamalKey* OperatorKey() {
  static const std::optional<ElGamalKey> key = ReadPrivateKey(CARTWELL_OPERATOR_PRIVKEY_FILE);
  return key ? &*key : nullptr;
}

// The P-256 operator key that signs version 2's key messages.
const P256Key* OperatorKey2() {
  static const P256Key key = ReadP256PrivateKey(CARTWELL_OPERATOR_PRIVKEY_2_FILE);
  return key ? &key : nullptr;
}

// The server's encryption keys, made by cartwell-authd keygen at build time:
// 1024 bits (the smallest the session takes, blocks of 127 bytes), 2048 and
// 2720 (the largest).
const ElGamalKey& EncryptionKey(int bits = 1024) {
  static std::mutex lock;
  static std::map<int, ElGamalKey> keys;
  std::lock_guard<std::mutex> guard(lock);
  auto it = keys.find(bits);
  if (it == keys.end()) {
    std::string path = std::string(CARTWELL_SESSION_TEST_KEYS) + "/" + std::to_string(bits) + "/encryption.key";
    std::optional<ElGamalKey> key = ReadPrivateKey(path);
    if (!key) {
      ADD_FAILURE() << "cannot read " << path;
      key = ElGamalKey{};
    }
    it = keys.emplace(bits, *key).first;
  }
  return it->second;
}

CardData MakeCard(size_t addressLength) {
  CardData card;
  card.amount = 2129;
  std::strcpy(card.vendor, "TEST");
  std::strcpy(card.cardNumber, "4111111111111111");
  std::strcpy(card.expiry, "12/30");
  std::strcpy(card.cardholderName, "Ann Example");
  std::memset(card.cardholderAddress, 'a', addressLength);
  return card;
}
// 17 + 4 + 16 + 5 + 11 = 53 bytes before the address, and its zero byte.
const CardData kCard130 = MakeCard(77);
const CardData kCard127 = MakeCard(74);
// L = 128 = 127 + 1: the last block holds only the address's zero byte, so
// it is all zero and its c is 0.
const CardData kCard128 = MakeCard(75);

struct Outcome {
  int32_t result;
  int32_t error;
  int32_t phase;
  std::vector<int32_t> phases;
  ReceiptOutcome receipt = ReceiptOutcome::kNotAsked;
  std::string receiptBytes;  // natively only; the Windows client prints the outcome alone
};

// What a script may do to the client besides talking to it: cancel once the
// client is in a phase, as the progress display's Cancel does.
struct ClientControl {
  std::function<void(int32_t phase)> cancelIn;
};

using Script = std::function<void(PeerSocket&, ClientControl&)>;

#ifdef CARTWELL_SESSION_CLIENT_EXE
// The cards the Windows client knows by name.
std::string CardKind(const CardData& card) {
  size_t address = strnlen(card.cardholderAddress, sizeof card.cardholderAddress);
  CardData plain = MakeCard(address);
  if (std::memcmp(&card, &plain, sizeof card) == 0) return "a" + std::to_string(address);
  return "badvendor";
}

// Wine's sockets belong to its wineserver, so the client reaches this
// test's listeners only through a wineserver started in this network
// namespace. The prefix is this test's own; a wineserver of it left from a
// run in another namespace is stopped first.
void UseWineserverOfThisNamespace() {
  char ns[128] = {};
  if (readlink("/proc/self/ns/net", ns, sizeof ns - 1) < 0) return;
  const std::string prefix = CARTWELL_SESSION_WINEPREFIX;
  const std::string marker = prefix + "/.cartwell-netns";
  std::string seen;
  if (FILE* f = std::fopen(marker.c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) seen = line;
    std::fclose(f);
  }
  if (seen == ns) return;
  if (!seen.empty()) {
    std::string kill = "WINEPREFIX=" + prefix +
                       " sh -c 'if [ -x /usr/lib/wine/wineserver64 ]; then /usr/lib/wine/wineserver64 -k; "
                       "else wineserver -k; fi' >/dev/null 2>&1";
    if (std::system(kill.c_str()) != 0) {
      // none was running
    }
  }
  std::system(("mkdir -p " + prefix).c_str());
  if (FILE* f = std::fopen(marker.c_str(), "w")) {
    std::fputs(ns, f);
    std::fclose(f);
  }
}

// Runs the Windows client under Wine (bounded by timeout(1)) and reads its
// one line of outcome.
Outcome RunWindowsClient(const std::string& host, const std::string& card, int32_t cancelPhase,
                         int32_t length, ProtocolVersion version = ProtocolVersion::kVersion1) {
  UseWineserverOfThisNamespace();
  std::string command = "WINEPREFIX=" + std::string(CARTWELL_SESSION_WINEPREFIX) + " timeout 90 " + std::string(CARTWELL_WINE_RUN) + " " + CARTWELL_SESSION_CLIENT_EXE +
                        " " + host + " " + card + " " + std::to_string(cancelPhase) + " " +
                        std::to_string(length) + " " + std::to_string(static_cast<int>(version)) + " 2>&1";
  Outcome o{0, 0, 0, {}, ReceiptOutcome::kNotAsked, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << command;
    return o;
  }
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  size_t at = output.find("result ");
  char phases[256] = {};
  if (status != 0 || at == std::string::npos ||
      std::sscanf(output.c_str() + at, "result %d error %d phase %d phases %255s", &o.result, &o.error, &o.phase,
                  phases) < 3) {
    ADD_FAILURE() << "the Windows client failed (" << status << "): " << output;
    return o;
  }
  std::stringstream list(phases);
  for (std::string item; std::getline(list, item, ',');) o.phases.push_back(std::stoi(item));
  int receipt = 0;
  const size_t r = output.find(" receipt ", at);
  if (r != std::string::npos && std::sscanf(output.c_str() + r, " receipt %d", &receipt) == 1)
    o.receipt = static_cast<ReceiptOutcome>(receipt);
  return o;
}
#endif

// One run without a script (the server refuses, or nothing is sent).
Outcome RunOnce(const std::string& host, int32_t length) {
#ifdef CARTWELL_SESSION_CLIENT_EXE
  return RunWindowsClient(host, "a77", -1, length);
#else
  CTransactionSession session(host);
  int32_t result = session.Run(kRequest.data(), length, kCard130);
  return Outcome{result, TransactionError, GetTransactionPhase(), RecordedPhases(), session.ReceiptStatus(), {}};
#endif
}

class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef CARTWELL_SESSION_CLIENT_EXE
    if (access(CARTWELL_SESSION_CLIENT_EXE, R_OK) != 0) {
      GTEST_SKIP() << "no Windows session client at " << CARTWELL_SESSION_CLIENT_EXE
                   << " (the Windows build makes it)";
    }
#endif
    if (OperatorKey() == nullptr) {
      GTEST_SKIP() << "no operator private key (" << CARTWELL_OPERATOR_PRIVKEY_FILE
                   << "): the scripted server cannot sign";
    }
    RecordedPhases().clear();
    SetTransactionPhaseObserver(RecordPhase);
  }
  void TearDown() override { SetTransactionPhaseObserver(nullptr); }

  // Runs one session against the script; both ends are bounded in time.
  // cancelPhase: the phase in which the script cancels (-1: it does not).
  Outcome RunWith(const Script& script, const CardData& card = kCard130, int32_t cancelPhase = -1) {
    const std::string host = listener_.Host();
    std::jthread peer;
    auto serve = [&](ClientControl& control) {
      PeerSocket socket = listener_.Accept();
      if (!socket.IsOpen()) {
        ADD_FAILURE() << "the session never connected";
        return;
      }
      script(socket, control);
    };
#ifdef CARTWELL_SESSION_CLIENT_EXE
    // The client cancels itself in that phase, inside its own waits.
    ClientControl control{[](int32_t) {}};
    peer = std::jthread([&] { serve(control); });
    Outcome o = RunWindowsClient(host, CardKind(card), cancelPhase,
                                 static_cast<int32_t>(Request().size()), version_);
    peer.join();
    return o;
#else
    (void)cancelPhase;
    CTransactionSession session(host, version_);
    ClientControl control{[&](int32_t phase) {
      for (int i = 0; i < 500 && GetTransactionPhase() != phase; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(50ms);  // let Run settle into its read
      session.CancelTransaction();
    }};
    peer = std::jthread([&] { serve(control); });
    auto run = std::async(std::launch::async, [&] {
      return session.Run(Request().data(), static_cast<int32_t>(Request().size()), card);
    });
    if (run.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "Run did not end; cancelling it";
      session.CancelTransaction();
    }
    int32_t result = run.get();
    session.CancelTransaction();  // as the driver does after every run: nothing more happens
    Outcome o{result, TransactionError, GetTransactionPhase(), {}, session.ReceiptStatus(), session.Receipt()};
    peer.join();
    o.phases = RecordedPhases();
    return o;
#endif
  }

  // A session cancelled from the progress display's thread while Run waits
  // in `phase`: for the first reply, or for the result once the script has
  // sent `key` and read the card data.
  Outcome RunCancelledIn(int32_t phase, const KeyMessage& key) {
    return RunWith([&](PeerSocket& s, ClientControl& control) {
      ASSERT_TRUE(ReadRequest(s).has_value());
      if (phase == kPhaseResult) {
        ASSERT_TRUE(s.WriteInt(0) && SendKeyMessage(s, key));
        ASSERT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
      }
      control.cancelIn(phase);
      ExpectSilentClose(s);
    }, kCard130, phase);
  }

  KeyMessage GoodKeyMessage(const ElGamalKey& key = EncryptionKey()) {
    return BuildKeyMessage(LayoutFor(key, 0x00012345), *OperatorKey());
  }

  // The request this fixture's client sends.
  const std::string& Request() const { return version_ == ProtocolVersion::kVersion2 ? kRequest2 : kRequest; }

  // Request, first reply 0, the key message.
  bool ServeUpToKey(PeerSocket& s, const KeyMessage& key) {
    auto request = ReadRequest(s);
    EXPECT_EQ(request, Request());
    return request && s.WriteInt(0) && SendKeyMessage(s, key);
  }

  // The whole exchange, answering `result`; the client must close after it.
  void ServeAll(PeerSocket& s, int32_t result, std::optional<CardUpload>* upload = nullptr,
                const ElGamalKey& key = EncryptionKey()) {
    if (!ServeUpToKey(s, GoodKeyMessage(key))) return;
    auto got = ReadCardUpload(s, key);
    EXPECT_TRUE(got.has_value()) << "card data missing or malformed";
    if (upload) *upload = got;
    EXPECT_TRUE(s.WriteInt(result));
    EXPECT_TRUE(s.WaitForClose()) << "the client kept the connection open";
  }

  // The client must close without sending another byte.
  static void ExpectSilentClose(PeerSocket& s) {
    size_t extra = 0;
    EXPECT_TRUE(s.WaitForClose(kPeerWait, &extra));
    EXPECT_EQ(extra, 0u);
  }

  LoopbackListener listener_;
  ProtocolVersion version_ = ProtocolVersion::kVersion1;
};

struct LayoutCase {
  const char* name;
  const CardData* card;
  int keyBits;
  int32_t modulusDigits, blockSize;
  int32_t length, blocks;
  size_t lastBlockData;  // bytes of data in the last block
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class CardBlocks : public SessionTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(CardBlocks, GoodRunSendsTheSerializedCardInBlocksAndEndsInPhase12) {
  const LayoutCase& c = GetParam();
  std::optional<CardUpload> upload;
  const ElGamalKey& key = EncryptionKey(c.keyBits);
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) { ServeAll(s, 1, &upload, key); },
                      *c.card);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.phase, kPhaseFinished);
  EXPECT_EQ(o.phases, kGoodRunPhases);
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->count, c.blocks);
  EXPECT_EQ(upload->modulusDigits, c.modulusDigits);
  EXPECT_EQ(upload->length, c.length);
  EXPECT_EQ(upload->blockSize, c.blockSize);
  ASSERT_EQ(upload->blocks.size(), static_cast<size_t>(c.blocks));

  std::vector<uint8_t> received;
  for (const auto& block : upload->blocks) received.insert(received.end(), block.begin(), block.end());
  std::vector<uint8_t> expected = SerializeCardData(*c.card);
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.length));
  expected.resize(received.size(), 0);  // the padding of the last block
  EXPECT_EQ(received, expected);
  const auto& last = upload->blocks.back();
  if (c.lastBlockData >= 2) {
    EXPECT_EQ(last[c.lastBlockData - 2], 'a');  // the address, then its zero byte
  }
  EXPECT_TRUE(std::all_of(last.begin() + static_cast<long>(c.lastBlockData), last.end(),
                          [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CardBlocks,
    testing::Values(LayoutCase{"L130TwoBlocksLastPadded", &kCard130, 1024, 64, 127, 130, 2, 3},
                    LayoutCase{"L127OneFullBlockNoPadding", &kCard127, 1024, 64, 127, 127, 1, 127},
                    LayoutCase{"L128LastBlockAllZero", &kCard128, 1024, 64, 127, 128, 2, 1},
                    LayoutCase{"Key2048BitsOnePaddedBlock", &kCard130, 2048, 128, 255, 130, 1, 130},
                    LayoutCase{"Key2720BitsOnePaddedBlock", &kCard130, 2720, 170, 339, 130, 1, 130}),
    [](const auto& p) { return std::string(p.param.name); });

struct ResultCase {
  int32_t serverResult, runResult, error, phase;
};
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.serverResult; }

class ResultCodes : public SessionTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(ResultCodes, AuthorizationResultMapsToTheTransactionError) {
  const ResultCase& c = GetParam();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) { ServeAll(s, c.serverResult); });
  EXPECT_EQ(o.result, c.runResult);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.phase, c.phase);
}

INSTANTIATE_TEST_SUITE_P(Results, ResultCodes,
                         testing::Values(ResultCase{1, 0, 0, kPhaseFinished}, ResultCase{0, -1, 50000, kPhaseResult},
                                         ResultCase{2, -1, 50002, kPhaseResult}, ResultCase{5, -1, 50005, kPhaseResult},
                                         ResultCase{6, -1, 6, kPhaseResult}, ResultCase{-3, -1, 49997, kPhaseResult},
                                         ResultCase{30007, -1, 30007, kPhaseResult},
                                         // 50000 + result would be 0, which reads as success.
                                         ResultCase{-50000, -1, -50000, kPhaseResult}),
                         [](const auto& p) {
                           int32_t r = p.param.serverResult;
                           return (r < 0 ? "Minus" + std::to_string(-r) : std::to_string(r));
                         });

TEST_F(SessionTest, RefusalInTheFirstReplyEndsInPhase2WithoutReadingTheKey) {
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    ASSERT_TRUE(ReadRequest(s).has_value());
    s.WriteInt(20001);
    SendKeyMessage(s, GoodKeyMessage());  // there, but never to be read
    ExpectSilentClose(s);
  });
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, 20001);
  EXPECT_EQ(o.phase, kPhaseFirstReply);
  EXPECT_EQ(o.phases, (std::vector<int32_t>{0, 1, 2}));
}

class Cancels : public SessionTest, public testing::WithParamInterface<int32_t> {};

// The progress display's Cancel, from its own thread while Run waits.
TEST_P(Cancels, CancelWhileRunWaitsEndsWith10011AndTheServerSeesTheClose) {
  const int32_t phase = GetParam();
  Outcome o = RunCancelledIn(phase, GoodKeyMessage());
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorCancelled);
  EXPECT_EQ(o.phase, phase);
}

INSTANTIATE_TEST_SUITE_P(Phases, Cancels, testing::Values(kPhaseFirstReply, kPhaseResult), [](const auto& p) {
  return p.param == kPhaseFirstReply ? "WaitingForFirstReply" : "WaitingForResult";
});

TEST_F(SessionTest, CardDataThatCannotBeSerializedEndsWith10012BeforeItsHeader) {
  CardData card = kCard130;
  std::memset(card.vendor, 'v', sizeof(card.vendor));  // no terminating zero
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (ServeUpToKey(s, GoodKeyMessage())) ExpectSilentClose(s);
  }, card);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorOther);
  EXPECT_EQ(o.phase, kPhaseCardData);
}

#ifndef CARTWELL_SESSION_CLIENT_EXE
// A fault of the integer library while the card data is encrypted, as the
// component's own handler turns it: the run fails, the process goes on.
void IntegerFaultInCardHeader(int32_t phase) {
  RecordPhase(phase);
  if (phase != kPhaseCardHeader) return;
  bignum x;
  bn_set_int(-1, &x);
}

TEST_F(SessionTest, AnIntegerLibraryFaultIsAFailedRunWith10012AndNothingPrinted) {
  const bn_misuse_handler previous = bn_set_misuse_handler(bn_throw_misuse);
  SetTransactionPhaseObserver(IntegerFaultInCardHeader);
  testing::internal::CaptureStderr();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (ServeUpToKey(s, GoodKeyMessage())) ExpectSilentClose(s);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  bn_set_misuse_handler(previous);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorOther);
  EXPECT_EQ(o.phase, kPhaseCardHeader);
  EXPECT_EQ(err, "");
}
#endif

// A key message variant and what the session makes of it.
struct KeyCase {
  const char* name;
  std::function<KeyMessage(const ElGamalKey& enc, const ElGamalKey& op)> build;
  int32_t error;  // 0: the run goes on to an authorization
};

KeyMessage Signed(KeyLayout layout, const ElGamalKey& op) { return BuildKeyMessage(layout, op); }

KeyLayout Custom(Digits p, Digits g, Digits y) {
  KeyLayout l{p, g, y, static_cast<int32_t>(p.size()), static_cast<int32_t>(y.size()),
              static_cast<int32_t>(g.size()), 77, p.size()};
  return l;
}

Digits RandomDigits(size_t n) {
  mpz_class x = TestRandom().get_z_bits(16 * n);
  mpz_setbit(x.get_mpz_t(), 16 * n - 1);
  mpz_setbit(x.get_mpz_t(), 0);
  return ToDigits(x);
}

Digits Times3(const mpz_class& p) { return ToDigits(3 * p); }

Digits HexDigits(const char* hex) { return ToDigits(mpz_class(hex, 16)); }

// The smallest h >= 2 that is not a square mod p: outside the subgroup of
// order (p - 1) / 2.
Digits NonResidue(const mpz_class& p) {
  mpz_class h = 2;
  while (mpz_legendre(h.get_mpz_t(), p.get_mpz_t()) != -1) ++h;
  return ToDigits(h);
}

KeyLayout WithG(const ElGamalKey& e, Digits g) {
  KeyLayout l = LayoutFor(e, 9);
  l.ng = static_cast<int32_t>(g.size());
  l.g = std::move(g);
  return l;
}

KeyLayout WithY(const ElGamalKey& e, Digits y) {
  KeyLayout l = LayoutFor(e, 9);
  l.ny = static_cast<int32_t>(y.size());
  l.y = std::move(y);
  return l;
}

const std::vector<KeyCase>& KeyCases() {
  static const std::vector<KeyCase> cases = {
      {"WellFormed", [](auto& e, auto& op) { return Signed(LayoutFor(e, 9), op); }, 0},
      {"TransactionNumberInHighDigitOnly",
       [](auto& e, auto& op) { return Signed(LayoutFor(e, 0x10000), op); }, 0},
      {"PSpanningIntoVb",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.inVa = 10; return Signed(l, op); }, 0},
      {"TransactionNumberZero", [](auto& e, auto& op) { return Signed(LayoutFor(e, 0), op); },
       kErrorTransactionNumber},
      {"TransactionNumberZeroAndBadVbSignature",
       [](auto& e, auto& op) { auto m = Signed(LayoutFor(e, 0), op); m.sb[0] ^= 1; return m; },
       kErrorKeyMessage},
      {"BadVbSignature",
       [](auto& e, auto& op) { auto m = Signed(LayoutFor(e, 9), op); m.sb[0] ^= 1; return m; },
       kErrorKeyMessage},
      {"BadVaSignature",
       [](auto& e, auto& op) { auto m = Signed(LayoutFor(e, 9), op); m.sa[0] ^= 1; return m; },
       kErrorKeyMessage},
      {"VaSignedByAnotherKey",
       [](auto& e, auto& op) {
         auto m = Signed(LayoutFor(e, 9), op);
         ElGamalKey other = op;
         other.x += 1;
         Signature s = Sign(other, FromDigits(m.va));
         m.ra = ToDigits(s.r);
         m.sa = ToDigits(s.s);
         return m;
       },
       kErrorKeyMessage},
      {"Count513", [](auto&, auto&) { KeyMessage m; m.raw = {513}; return m; }, kErrorKeyMessage},
      {"NegativeCount", [](auto&, auto&) { KeyMessage m; m.raw = {-1}; return m; }, kErrorKeyMessage},
      {"LeadingZeroDigitOnVa",
       [](auto& e, auto& op) { auto m = Signed(LayoutFor(e, 9), op); m.va.push_back(0); return m; },
       kErrorKeyMessage},
      {"LeadingZeroDigitOnSb",
       [](auto& e, auto& op) { auto m = Signed(LayoutFor(e, 9), op); m.sb.push_back(0); return m; },
       kErrorKeyMessage},
      {"ModulusOfTwoDigits",
       [](auto&, auto& op) { return Signed(Custom(RandomDigits(2), {2}, {3}), op); }, kErrorKeyMessage},
      {"ModulusOf256Digits",
       [](auto&, auto& op) { return Signed(Custom(RandomDigits(256), {2}, {3}), op); }, kErrorKeyMessage},
      {"YLongerThanP",
       [](auto&, auto& op) { return Signed(Custom(RandomDigits(3), {2}, RandomDigits(4)), op); },
       kErrorKeyMessage},
      {"GLongerThanP",
       [](auto&, auto& op) { return Signed(Custom(RandomDigits(3), RandomDigits(4), {3}), op); },
       kErrorKeyMessage},
      {"DeclaredDigitsBeyondThePacked",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.ny += 1; return Signed(l, op); },
       kErrorKeyMessage},
      {"PackedDigitsAbove512",
       [](auto&, auto& op) {
         return Signed(Custom(RandomDigits(255), RandomDigits(254), RandomDigits(254)), op);
       },
       kErrorKeyMessage},
      {"GZero",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.g = {}; l.ng = 0; return Signed(l, op); },
       kErrorKeyMessage},
      {"YNotBelowP",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.y = l.p; l.ny = l.np; return Signed(l, op); },
       kErrorKeyMessage},
      {"GNotBelowP",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.g = l.p; l.ng = l.np; return Signed(l, op); },
       kErrorKeyMessage},
      {"ZeroTopDigitOfP",
       [](auto& e, auto& op) {
         auto l = LayoutFor(e, 9);
         l.p.push_back(0);
         l.np += 1;
         l.inVa = 10;  // keeps Va and Vb normalized
         return Signed(l, op);
       },
       kErrorKeyMessage},
      {"GSharesAFactorWithP",
       [](auto& e, auto& op) { return Signed(Custom(Times3(e.p), {3}, ToDigits(e.y)), op); },
       kErrorKeyMessage},
      {"PowerOfTwoModulusWhosePowersOfGReachZero",
       [](auto&, auto& op) { return Signed(Custom({0, 0, 0, 1}, {2}, {3}), op); }, kErrorKeyMessage},
      {"YSharesAFactorWithP",
       [](auto& e, auto& op) { return Signed(Custom(Times3(e.p), {2}, {6}), op); }, kErrorKeyMessage},
      // Keys that were taken before the group itself was checked: each one
      // makes the "encryption" readable to anyone or easy to break.
      {"GIsOne", [](auto& e, auto& op) { return Signed(WithG(e, {1}), op); }, kErrorKeyMessage},
      {"YIsOne", [](auto& e, auto& op) { return Signed(WithY(e, {1}), op); }, kErrorKeyMessage},
      {"YIsPMinus1", [](auto& e, auto& op) { return Signed(WithY(e, ToDigits(e.p - 1)), op); },
       kErrorKeyMessage},
      {"EvenP", [](auto& e, auto& op) { return Signed(Custom(ToDigits(e.p - 1), {3}, {9}), op); },
       kErrorKeyMessage},
      {"DigitsInTBeyondY",
       [](auto& e, auto& op) { auto l = LayoutFor(e, 9); l.y.push_back(7); return Signed(l, op); },
       kErrorKeyMessage},
      {"SafePrimeOf63Digits",
       [](auto&, auto& op) { return Signed(Custom(HexDigits(kSafePrime1008), {4}, {16}), op); },
       kErrorKeyMessage},
      {"CompositeP",
       [](auto&, auto& op) {
         mpz_class n = mpz_class(kOakley1024, 16) * mpz_class(kSafePrime1008, 16);
         return Signed(Custom(ToDigits(n), {4}, {16}), op);
       },
       kErrorKeyMessage},
      {"PrimeButNotSafe",
       [](auto&, auto& op) { return Signed(Custom(HexDigits(kPrimeNotSafe1024), {4}, {16}), op); },
       kErrorKeyMessage},
      {"GOutsideTheSubgroup", [](auto& e, auto& op) { return Signed(WithG(e, NonResidue(e.p)), op); },
       kErrorKeyMessage},
      {"YOutsideTheSubgroup", [](auto& e, auto& op) { return Signed(WithY(e, NonResidue(e.p)), op); },
       kErrorKeyMessage},
  };
  return cases;
}

class KeyMessages : public SessionTest, public testing::WithParamInterface<size_t> {};

TEST_P(KeyMessages, KeyMessageIsCheckedBeforeAnyOfItIsUsed) {
  const KeyCase& c = KeyCases()[GetParam()];
  KeyMessage message = c.build(EncryptionKey(), *OperatorKey());
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, message)) return;
    if (c.error != 0) return ExpectSilentClose(s);
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    s.WriteInt(1);
    s.WaitForClose();
  });
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.result, c.error == 0 ? 0 : -1);
  EXPECT_EQ(o.phase, c.error == 0 ? kPhaseFinished : kPhaseKeyMessage);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyMessages, testing::Range<size_t>(0, KeyCases().size()),
                         [](const auto& p) { return std::string(KeyCases()[p.param].name); });

// The forgery seen on the wire: the operator's generator has order
// q0 = (p0 - 1) / 2, so Va + t * q0 carries Va's signature. With t chosen
// for the low digits, an observed message becomes one with np = 3, a 48-bit
// p, g = 2 and y = 1, under which the "ciphertext" is the card data itself.
TEST_F(SessionTest, KeyMessageForgedFromAnObservedOneIsRefused) {
  const ElGamalKey& op = *OperatorKey();
  KeyMessage forged = GoodKeyMessage();
  mpz_class p48;
  mpz_nextprime(p48.get_mpz_t(), mpz_class(mpz_class(1) << 47).get_mpz_t());
  Digits p = ToDigits(p48);
  ASSERT_EQ(p.size(), 3u);
  Digits low = {3, 1, 1, 0x2345, 0x0001, p[0], p[1], p[2], 2, 1};  // np, ny, ng, number, p, g, y
  mpz_class want = FromDigits(low), va = FromDigits(forged.va), q0 = (op.p - 1) / 2;
  mpz_class mod = mpz_class(1) << (16 * low.size()), t, qinv;
  ASSERT_NE(mpz_invert(qinv.get_mpz_t(), q0.get_mpz_t(), mod.get_mpz_t()), 0);
  t = (want - va) * qinv;
  mpz_fdiv_r(t.get_mpz_t(), t.get_mpz_t(), mod.get_mpz_t());
  mpz_class shifted = va + t * q0;
  forged.va = ToDigits(shifted);
  ASSERT_EQ(Digits(forged.va.begin(), forged.va.begin() + static_cast<long>(low.size())), low);
  // The original signature still holds for the shifted Va.
  mpz_class lhs, a, b;
  mpz_powm(lhs.get_mpz_t(), op.g.get_mpz_t(), shifted.get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(a.get_mpz_t(), op.y.get_mpz_t(), FromDigits(forged.ra).get_mpz_t(), op.p.get_mpz_t());
  mpz_powm(b.get_mpz_t(), FromDigits(forged.ra).get_mpz_t(), FromDigits(forged.sa).get_mpz_t(),
           op.p.get_mpz_t());
  ASSERT_EQ(lhs, a * b % op.p) << "the forgery itself is wrong";

  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, forged)) return;
    size_t extra = 0;
    EXPECT_TRUE(s.WaitForClose(kPeerWait, &extra));
    EXPECT_EQ(extra, 0u) << "card data went out under the forged key";
  });
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorKeyMessage);
  EXPECT_EQ(o.phase, kPhaseKeyMessage);
}

// The fixed groups of the key tables are what their names say.
TEST(TestGroups, ArePrimesOfTheirSizeAndKind) {
  struct Case {
    const char* hex;
    size_t bits;
    bool safe;
  };
  for (Case c : {Case{kOakley1024, 1024, true}, Case{kModp2048, 2048, true}, Case{kSafePrime1008, 1008, true},
                 Case{kPrimeNotSafe1024, 1024, false}}) {
    mpz_class p(c.hex, 16), q = (p - 1) / 2;
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), c.bits);
    EXPECT_GT(mpz_probab_prime_p(p.get_mpz_t(), 40), 0);
    EXPECT_EQ(mpz_probab_prime_p(q.get_mpz_t(), 40) > 0, c.safe);
  }
}

// A cancel before Run has made its connection: from the progress display
// (the phase observer, outside code) in phase 0, or before Run starts.
struct EarlyCancelCase {
  const char* name;
  bool beforeRun;
};
void PrintTo(const EarlyCancelCase& c, std::ostream* os) { *os << c.name; }

CTransactionSession* gCancelInPhase0 = nullptr;
void CancelInPhase0(int32_t phase) {
  RecordPhase(phase);
  if (phase == kPhaseSetUp && gCancelInPhase0) gCancelInPhase0->CancelTransaction();
}

class EarlyCancels : public SessionTest, public testing::WithParamInterface<EarlyCancelCase> {};

TEST_P(EarlyCancels, CancelBeforeTheConnectionExistsEndsTheRunWith10011WithoutConnecting) {
  CTransactionSession session(listener_.Host());
  if (GetParam().beforeRun) {
    session.CancelTransaction();
  } else {
    gCancelInPhase0 = &session;
    SetTransactionPhaseObserver(CancelInPhase0);
  }
  auto run = std::async(std::launch::async, [&] {
    return session.Run(kRequest.data(), static_cast<int32_t>(kRequest.size()), kCard130);
  });
  PeerSocket peer = listener_.Accept(1s);
  if (peer.IsOpen()) {  // a lost cancel: let the run end so the case fails, not hangs
    if (ReadRequest(peer)) peer.WriteInt(20001);
  }
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  gCancelInPhase0 = nullptr;
  EXPECT_EQ(run.get(), -1);
  EXPECT_EQ(TransactionError, kErrorCancelled);
  EXPECT_EQ(GetTransactionPhase(), kPhaseSetUp);
  EXPECT_FALSE(peer.IsOpen()) << "the session connected after the cancel";
  session.CancelTransaction();  // inactive now: nothing happens
}

INSTANTIATE_TEST_SUITE_P(Moments, EarlyCancels,
                         testing::Values(EarlyCancelCase{"InPhase0BeforeTheConnectionIsMade", false},
                                         EarlyCancelCase{"AfterConstructionBeforeRun", true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct CloseCase {
  const char* name;
  int stage;  // 0: after the request, 1: after Va, 2: instead of the result
  int32_t phase;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ServerCloses : public SessionTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(ServerCloses, ServerClosingMidRunEndsItWithASocketError) {
  const CloseCase& c = GetParam();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    ASSERT_TRUE(ReadRequest(s).has_value());
    if (c.stage >= 1) {
      KeyMessage m = GoodKeyMessage();
      s.WriteInt(0);
      SendDigits(s, m.va);
      if (c.stage == 2) {
        for (const Digits* d : {&m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) SendDigits(s, *d);
        EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
      }
    }
    s.Close();
  });
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorSocket);
  EXPECT_EQ(o.phase, c.phase);
}

INSTANTIATE_TEST_SUITE_P(Stages, ServerCloses,
                         testing::Values(CloseCase{"BeforeTheFirstReply", 0, kPhaseFirstReply},
                                         CloseCase{"InsideTheKeyMessage", 1, kPhaseKeyMessage},
                                         CloseCase{"InsteadOfTheResult", 2, kPhaseResult}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionTest, IntegersSplitAcrossSegmentsAreReadWhole) {
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    ASSERT_TRUE(ReadRequest(s).has_value());
    KeyMessage m = GoodKeyMessage();
    s.WriteIntSplit(0);
    s.WriteIntSplit(static_cast<int32_t>(m.va.size()));
    for (uint16_t d : m.va) s.WriteInt(d);
    for (const Digits* d : {&m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) SendDigits(s, *d);
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    s.WriteIntSplit(1);
    s.WaitForClose();
  });
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.result, 0);
}

TEST_F(SessionTest, RefusedConnectionEndsInPhase1WithASocketError) {
  LoopbackListener refusing(false);
  Outcome o = RunOnce(refusing.Host(), static_cast<int32_t>(kRequest.size()));
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorSocket);
  EXPECT_EQ(o.phase, kPhaseSendRequest);
}

TEST_F(SessionTest, NegativeRequestLengthIsRefusedBeforeConnecting) {
  Outcome o = RunOnce(listener_.Host(), -1);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorOther);
  EXPECT_EQ(o.phase, kPhaseSetUp);
  EXPECT_FALSE(listener_.Accept(300ms).IsOpen());
}

TEST(CardBlockSize, IsOneByteLessThanTheModulusHolds) {
  struct Case { int bits; int32_t size; };
  for (Case c : {Case{512, 63}, Case{510, 63}, Case{504, 62}, Case{2048, 255}, Case{9, 1}, Case{8, 0}}) {
    mpz_class p;
    mpz_setbit(p.get_mpz_t(), c.bits - 1);
    p += 1;
    bignum b = ToBignum(p);
    EXPECT_EQ(CardBlockSize(&b), c.size) << c.bits << " bits";
  }
}

// ---- Version 2 of the exchange ----------------------------------------------
// The key message signed over digests bound to the request and the
// transaction number with the 2048-bit key, the transaction named in the
// card data, and the authorization acknowledged before it counts.

constexpr uint32_t kTxn = 0x00012345;

class SessionV2 : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (IsSkipped()) return;
    if (OperatorKey2() == nullptr) {
      GTEST_SKIP() << "no version-2 operator private key (" << CARTWELL_OPERATOR_PRIVKEY_2_FILE
                   << "): the scripted server cannot sign";
    }
    version_ = ProtocolVersion::kVersion2;
  }

  static KeyMessage GoodKeyMessageV2(uint32_t txn = kTxn, const ElGamalKey& key = EncryptionKey()) {
    return BuildKeyMessageV2(LayoutFor(key, txn), *OperatorKey2(), kRequest2);
  }

  struct Served {
    std::optional<CardUpload> upload;
    std::optional<int32_t> ack;
  };

  // The whole exchange: the result, and after a 1 the acknowledgement read
  // and `confirmation` written. The client must close without another byte.
  void ServeAll2(PeerSocket& s, const KeyMessage& key, int32_t result, int32_t confirmation,
                 Served* served = nullptr) {
    if (!ServeUpToKey(s, key)) return;
    auto got = ReadCardUpload(s, EncryptionKey());
    EXPECT_TRUE(got.has_value()) << "card data missing or malformed";
    if (served) served->upload = got;
    EXPECT_TRUE(s.WriteInt(result));
    if (result == 1) {
      auto ack = s.ReadInt();
      EXPECT_TRUE(ack.has_value()) << "no acknowledgement after the result";
      if (served) served->ack = ack;
      EXPECT_TRUE(s.WriteInt(confirmation));
      if (confirmation == 1) {
        EXPECT_TRUE(s.WriteInt(0));  // the receipt step: none
      }
    }
    ExpectSilentClose(s);
  }
};

std::vector<uint8_t> Joined(const CardUpload& u) {
  std::vector<uint8_t> out;
  for (const auto& block : u.blocks) out.insert(out.end(), block.begin(), block.end());
  out.resize(static_cast<size_t>(u.length));
  return out;
}

class V2Transactions : public SessionV2, public testing::WithParamInterface<uint32_t> {};

TEST_P(V2Transactions, CardDataNamesTheTransactionAndTheAcknowledgementIsItsNumber) {
  const uint32_t txn = GetParam();
  Served served;
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) { ServeAll2(s, GoodKeyMessageV2(txn), 1, 1, &served); });
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.phase, kPhaseFinished);
  EXPECT_EQ(o.phases, kGoodRunPhases) << "the acknowledgement belongs to the result's phase";
  ASSERT_TRUE(served.upload.has_value());
  const std::vector<uint8_t> plain = Joined(*served.upload);
  std::vector<uint8_t> expected = SerializeCardData(kCard130);
  ASSERT_EQ(plain.size(), expected.size());
  for (int i = 0; i < 4; ++i) expected[static_cast<size_t>(i)] = static_cast<uint8_t>(txn >> (8 * i));
  EXPECT_EQ(plain, expected) << "the first word (little-endian) is the transaction number, the rest as in version 1";
  ASSERT_TRUE(served.ack.has_value());
  EXPECT_EQ(static_cast<uint32_t>(*served.ack), txn);
}

INSTANTIATE_TEST_SUITE_P(Numbers, V2Transactions, testing::Values(kTxn, 1u, 0x10000u, 0xfedcba98u),
                         [](const auto& p) { return "Txn" + std::to_string(p.param); });

struct ConfirmationCase {
  int32_t confirmation, runResult, error, phase;
};
void PrintTo(const ConfirmationCase& c, std::ostream* os) { *os << c.confirmation; }

class V2Confirmations : public SessionV2, public testing::WithParamInterface<ConfirmationCase> {};

TEST_P(V2Confirmations, OnlyAConfirmationOfOneIsAPurchase) {
  const ConfirmationCase& c = GetParam();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) { ServeAll2(s, GoodKeyMessageV2(), 1, c.confirmation); });
  EXPECT_EQ(o.result, c.runResult);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.phase, c.phase);
}

INSTANTIATE_TEST_SUITE_P(
    Values, V2Confirmations,
    testing::Values(ConfirmationCase{1, 0, 0, kPhaseFinished},
                    ConfirmationCase{30010, -1, 30010, kPhaseResult},  // the capture could not be recorded
                    ConfirmationCase{40012, -1, 40012, kPhaseResult},  // the acknowledgement was wrong
                    ConfirmationCase{0, -1, 50000, kPhaseResult}, ConfirmationCase{2, -1, 50002, kPhaseResult},
                    ConfirmationCase{-50000, -1, -50000, kPhaseResult}),
    [](const auto& p) {
      int32_t r = p.param.confirmation;
      return (r < 0 ? "Minus" + std::to_string(-r) : std::to_string(r));
    });

TEST_F(SessionV2, CancelWhileWaitingForTheConfirmationEndsWith10011) {
  Outcome o = RunWith([&](PeerSocket& s, ClientControl& control) {
    if (!ServeUpToKey(s, GoodKeyMessageV2())) return;
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    s.WriteInt(1);
    auto ack = s.ReadInt();
    (void)ack;
#ifndef CARTWELL_SESSION_CLIENT_EXE
    // The Windows client cancels itself after 50 ms in the phase, which may
    // come before the result is read; here the cancel comes after the ack.
    EXPECT_EQ(ack, static_cast<int32_t>(kTxn));
#endif
    control.cancelIn(kPhaseResult);
    ExpectSilentClose(s);
  }, kCard130, kPhaseResult);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorCancelled);
  EXPECT_EQ(o.phase, kPhaseResult);
}

// What the server does once it has the card data, and what the client makes
// of it. The confirmation as a server may deliver it: one byte at a time,
// followed by bytes of no meaning, or written before the acknowledgement was
// read (a client cannot tell; the acknowledgement still goes out); a 1 read
// whole is a purchase each time, and the client sends nothing after its
// acknowledgement. Anything short of that is no purchase: a refusal (not
// acknowledged), a close instead of the confirmation or right after the
// result, half a confirmation. Once the server has read the acknowledgement
// it may have captured, and the code says the purchase may stand, never that
// nothing connected.
struct AfterCardData {
  const char* name;
  std::function<void(PeerSocket&, std::optional<int32_t>& ack)> serve;
  bool serverCloses;  // else the client must close without sending more
  int32_t result;
  std::optional<int32_t> error;  // nothing: any code but 0
  int32_t phase;
  bool acknowledged;  // the server read the acknowledgement: the transaction number
};
void PrintTo(const AfterCardData& c, std::ostream* os) { *os << c.name; }

const AfterCardData kAfterCardData[] = {
    {"ConfirmationInSingleBytes",
     [](PeerSocket& s, std::optional<int32_t>& ack) {
       EXPECT_TRUE(s.WriteIntSplit(1));
       ack = s.ReadInt();
       EXPECT_TRUE(s.WriteIntSplit(1) && s.WriteIntSplit(0));
     },
     false, 0, 0, kPhaseFinished, true},
    {"ConfirmationFollowedByGarbage",
     [](PeerSocket& s, std::optional<int32_t>& ack) {
       EXPECT_TRUE(s.WriteInt(1));
       ack = s.ReadInt();
       const std::string garbage(64, '\x01');
       EXPECT_TRUE(s.WriteInt(1) && s.WriteAll(garbage.data(), garbage.size()));
     },
     false, 0, 0, kPhaseFinished, true},
    {"ConfirmationBeforeTheAcknowledgementIsRead",
     [](PeerSocket& s, std::optional<int32_t>& ack) {
       EXPECT_TRUE(s.WriteInt(1) && s.WriteInt(1) && s.WriteInt(0));
       ack = s.ReadInt();
     },
     false, 0, 0, kPhaseFinished, true},
    {"RefusedResultIsNotAcknowledged", [](PeerSocket& s, std::optional<int32_t>&) { EXPECT_TRUE(s.WriteInt(5)); },
     false, -1, 50005, kPhaseResult, false},
    {"ServerClosesInsteadOfTheConfirmation",
     [](PeerSocket& s, std::optional<int32_t>& ack) {
       s.WriteInt(1);
       ack = s.ReadInt();
       s.Close();
     },
     true, -1, kErrorLostAfterAcknowledgement, kPhaseResult, true},
    {"ServerClosesRightAfterResultOne",
     [](PeerSocket& s, std::optional<int32_t>&) {
       s.WriteInt(1);
       s.Close();
     },
     true, -1, std::nullopt, kPhaseResult, false},
    {"ConfirmationCutShort",
     [](PeerSocket& s, std::optional<int32_t>& ack) {
       s.WriteInt(1);
       ack = s.ReadInt();
       const char half[2] = {0, 0};
       s.WriteAll(half, sizeof half);
       s.Close();
     },
     true, -1, kErrorLostAfterAcknowledgement, kPhaseResult, true},
};

class V2AfterCardData : public SessionV2, public testing::WithParamInterface<AfterCardData> {};

TEST_P(V2AfterCardData, OnlyAConfirmationOfOneReadWholeIsAPurchase) {
  const AfterCardData& c = GetParam();
  std::optional<int32_t> ack;
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, GoodKeyMessageV2())) return;
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    c.serve(s, ack);
    if (!c.serverCloses) ExpectSilentClose(s);
  });
  EXPECT_EQ(o.result, c.result);
  if (c.error) {
    EXPECT_EQ(o.error, *c.error);
  } else {
    EXPECT_NE(o.error, 0);
  }
  EXPECT_EQ(o.phase, c.phase);
  if (c.acknowledged) {
    EXPECT_EQ(ack, static_cast<int32_t>(kTxn));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, V2AfterCardData, testing::ValuesIn(kAfterCardData),
                         [](const auto& p) { return std::string(p.param.name); });

// The receipt step after a confirmation of 1: whatever the server does
// there, the purchase stands; the session says what came of the receipt,
// and never reads a length beyond the bound. Garbage bytes are received as
// they came: whether they are a receipt is the driver's check.
struct ReceiptStep {
  const char* name;
  std::function<void(PeerSocket&)> serve;  // after the confirmation
  bool serverCloses;
  ReceiptOutcome outcome;
  std::string bytes;  // what the session holds afterwards
};
void PrintTo(const ReceiptStep& c, std::ostream* os) { *os << c.name; }

const std::string kSomeBytes = "cartwell-receipt 1\nkey 0000000000000000\nsignature AAAA\n";

const ReceiptStep kReceiptSteps[] = {
    {"ServerClosesInsteadOfTheReceipt", [](PeerSocket& s) { s.Close(); }, true, ReceiptOutcome::kMissing, ""},
    {"NoReceipt", [](PeerSocket& s) { EXPECT_TRUE(s.WriteInt(0)); }, false, ReceiptOutcome::kMissing, ""},
    {"LengthBeyondTheBound", [](PeerSocket& s) { EXPECT_TRUE(s.WriteInt(wire::kMaxReceiptBytes + 1)); }, false,
     ReceiptOutcome::kRefused, ""},
    {"HugeLength", [](PeerSocket& s) { EXPECT_TRUE(s.WriteInt(0x7fffffff)); }, false, ReceiptOutcome::kRefused, ""},
    {"NegativeLength", [](PeerSocket& s) { EXPECT_TRUE(s.WriteInt(-1)); }, false, ReceiptOutcome::kRefused, ""},
    {"HalfALength",
     [](PeerSocket& s) {
       const char half[2] = {0, 0};
       s.WriteAll(half, sizeof half);
       s.Close();
     },
     true, ReceiptOutcome::kMissing, ""},
    {"CutShort",
     [](PeerSocket& s) {
       EXPECT_TRUE(s.WriteInt(100) && s.WriteAll("cartwell", 8));
       s.Close();
     },
     true, ReceiptOutcome::kMissing, ""},
    {"GarbageOfItsLength", [](PeerSocket& s) { EXPECT_TRUE(s.WriteInt(5) && s.WriteAll("\x01\xff\0ab", 5)); }, false,
     ReceiptOutcome::kReceived, std::string("\x01\xff\0ab", 5)},
    {"BytesInSingleWrites",
     [](PeerSocket& s) {
       EXPECT_TRUE(s.WriteIntSplit(static_cast<int32_t>(kSomeBytes.size())));
       for (char c : kSomeBytes) EXPECT_TRUE(s.WriteAll(&c, 1));
     },
     false, ReceiptOutcome::kReceived, kSomeBytes},
};

class V2ReceiptSteps : public SessionV2, public testing::WithParamInterface<ReceiptStep> {};

TEST_P(V2ReceiptSteps, TheReceiptStepNeverUndoesACapturedPurchase) {
  const ReceiptStep& c = GetParam();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, GoodKeyMessageV2())) return;
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    EXPECT_TRUE(s.WriteInt(1));
    EXPECT_EQ(s.ReadInt(), static_cast<int32_t>(kTxn));
    EXPECT_TRUE(s.WriteInt(1));
    c.serve(s);
    if (!c.serverCloses) ExpectSilentClose(s);
  });
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.phase, kPhaseFinished);
  EXPECT_EQ(o.receipt, c.outcome);
#ifndef CARTWELL_SESSION_CLIENT_EXE
  EXPECT_EQ(o.receiptBytes, c.bytes);
  EXPECT_FALSE(ReceiptValid(o.receiptBytes.data(), o.receiptBytes.size(), BuiltInReceiptKey()));
#endif
}

INSTANTIATE_TEST_SUITE_P(Steps, V2ReceiptSteps, testing::ValuesIn(kReceiptSteps),
                         [](const auto& p) { return std::string(p.param.name); });

// A confirmation other than 1 has no receipt step: nothing after it is read.
TEST_F(SessionV2, NoReceiptIsReadAfterAConfirmationOtherThanOne) {
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, GoodKeyMessageV2())) return;
    EXPECT_TRUE(ReadCardUpload(s, EncryptionKey()).has_value());
    EXPECT_TRUE(s.WriteInt(1));
    EXPECT_TRUE(s.ReadInt().has_value());
    // In one write, before the client can close on the 30010.
    std::string last;
    for (uint32_t v : {30010u, static_cast<uint32_t>(kSomeBytes.size())})
      for (int shift = 24; shift >= 0; shift -= 8) last += static_cast<char>((v >> shift) & 0xff);
    last += kSomeBytes;
    EXPECT_TRUE(s.WriteAll(last.data(), last.size()));
    ExpectSilentClose(s);
  });
  EXPECT_EQ(o.error, 30010);
  EXPECT_EQ(o.receipt, ReceiptOutcome::kNotAsked);
}

// Cancel still ends every wait of version 2: for the first reply, and for
// the result (before the server has answered).
class V2Cancels : public SessionV2, public testing::WithParamInterface<int32_t> {};

TEST_P(V2Cancels, CancelWhileRunWaitsEndsWith10011AndNothingFollows) {
  const int32_t phase = GetParam();
  Outcome o = RunCancelledIn(phase, GoodKeyMessageV2());
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorCancelled);
  EXPECT_EQ(o.phase, phase);
}

INSTANTIATE_TEST_SUITE_P(Phases, V2Cancels, testing::Values(kPhaseFirstReply, kPhaseResult), [](const auto& p) {
  return p.param == kPhaseFirstReply ? "WaitingForFirstReply" : "WaitingForResult";
});

// Variants of a key message and what a version-2 client makes of them.
struct V2KeyCase {
  const char* name;
  std::function<KeyMessage()> build;
  int32_t error;
};

KeyMessage SignedV2For(const std::string& request, uint32_t signedTxn, uint32_t packedTxn = kTxn) {
  KeyMessage m = PackKeyMessage(LayoutFor(EncryptionKey(), packedTxn));
  SignKeyMessageV2(m, *OperatorKey2(), request, signedTxn);
  return m;
}

// Signed over other Va or Vb digits than the ones sent.
KeyMessage SignedOverOther(bool changeVa) {
  KeyMessage m = PackKeyMessage(LayoutFor(EncryptionKey(), kTxn));
  KeyMessage other = m;
  Digits& d = changeVa ? other.va : other.vb;
  d[d.size() / 2] ^= 0x0100;
  SignKeyMessageV2(other, *OperatorKey2(), kRequest2, kTxn);
  other.va = m.va;
  other.vb = m.vb;
  return other;
}

// One scalar of a genuine signature replaced by f(it): r or s, of the A or
// the B pair.
KeyMessage WithScalar(bool onA, bool onS, const std::function<mpz_class(const mpz_class&)>& f) {
  KeyMessage m = SignedV2For(kRequest2, kTxn);
  Digits& d = onA ? (onS ? m.sa : m.ra) : (onS ? m.sb : m.rb);
  d = ToDigits(f(FromDigits(d)));
  return m;
}

// (r, n - s) is a valid signature too, but high: the client takes low s only.
KeyMessage WithHighS(bool onA) {
  return WithScalar(onA, true, [](const mpz_class& s) -> mpz_class { return P256Order() - s; });
}

// The message as the integers that travel, for counts and digit values no
// good server sends.
std::vector<int32_t> RawOf(const KeyMessage& m) {
  std::vector<int32_t> raw;
  for (const Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) {
    raw.push_back(static_cast<int32_t>(d->size()));
    for (uint16_t digit : *d) raw.push_back(digit);
  }
  return raw;
}

// Signed as version 2 signs, over Vb with a zero digit on top: the
// signature holds for what was sent, and only the form is wrong.
KeyMessage SignedWithLeadingZeroInVb() {
  KeyMessage m = PackKeyMessage(LayoutFor(EncryptionKey(), kTxn));
  m.vb.push_back(0);
  SignKeyMessageV2(m, *OperatorKey2(), kRequest2, kTxn);
  return m;
}

const std::vector<V2KeyCase>& V2KeyCases() {
  static const std::vector<V2KeyCase> cases = {
      {"WellFormed", [] { return SignedV2For(kRequest2, kTxn); }, 0},
      {"TransactionNumberInHighDigitOnly", [] { return SignedV2For(kRequest2, 0x10000, 0x10000); }, 0},
      {"TransactionNumberZero", [] { return SignedV2For(kRequest2, 0, 0); }, kErrorTransactionNumber},
      {"SignedForARequestWithOneByteChanged",
       [] {
         std::string r = kRequest2;
         r[4] ^= 1;
         return SignedV2For(r, kTxn);
       },
       kErrorKeyMessage},
      {"SignedForARequestWithTheLastByteChanged",
       [] {
         std::string r = kRequest2;
         r.back() = '1';
         return SignedV2For(r, kTxn);
       },
       kErrorKeyMessage},
      {"SignedForALongerRequest", [] { return SignedV2For(kRequest2 + "x", kTxn); }, kErrorKeyMessage},
      {"SignedForAVersion1Request", [] { return SignedV2For(kRequest, kTxn); }, kErrorKeyMessage},
      {"SignedForAnotherTransaction", [] { return SignedV2For(kRequest2, kTxn + 1); }, kErrorKeyMessage},
      {"SignedOverOtherVa", [] { return SignedOverOther(true); }, kErrorKeyMessage},
      {"SignedOverOtherVb", [] { return SignedOverOther(false); }, kErrorKeyMessage},
      {"SignaturesSwapped",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         std::swap(m.ra, m.rb);
         std::swap(m.sa, m.sb);
         return m;
       },
       kErrorKeyMessage},
      {"BadVbSignature",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.sb[0] ^= 1;
         return m;
       },
       kErrorKeyMessage},
      {"BadVaSignature",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.ra[3] ^= 1;
         return m;
       },
       kErrorKeyMessage},
      // A server that answers in version 1: signatures over Va and Vb
      // themselves, with the first operator key.
      {"AnsweredInVersion1", [] { return BuildKeyMessage(LayoutFor(EncryptionKey(), kTxn), *OperatorKey()); },
       kErrorKeyMessage},
      // Signed as version 2 signs, by a P-256 key the build does not carry.
      {"SignedByAnotherKey",
       [] {
         KeyMessage m = PackKeyMessage(LayoutFor(EncryptionKey(), kTxn));
         SignKeyMessageV2(m, NewP256Key(), kRequest2, kTxn);
         return m;
       },
       kErrorKeyMessage},
      // P-256 over the raw Va's and Vb's bytes, as version 1 signs: not the
      // bytes version 2 signs.
      {"RawVaVbSignedWithTheSecondKey",
       [] {
         KeyMessage m = PackKeyMessage(LayoutFor(EncryptionKey(), kTxn));
         std::string va, vb;
         PutDigits(va, m.va);
         PutDigits(vb, m.vb);
         SignP256(*OperatorKey2(), va, m.ra, m.sa);
         SignP256(*OperatorKey2(), vb, m.rb, m.sb);
         return m;
       },
       kErrorKeyMessage},
      {"HighSa", [] { return WithHighS(true); }, kErrorKeyMessage},
      {"HighSb", [] { return WithHighS(false); }, kErrorKeyMessage},
      {"SaPlusN",
       [] { return WithScalar(true, true, [](const mpz_class& s) -> mpz_class { return s + P256Order(); }); },
       kErrorKeyMessage},
      {"SbOfN", [] { return WithScalar(false, true, [](const mpz_class&) -> mpz_class { return P256Order(); }); },
       kErrorKeyMessage},
      {"RaPlusN",
       [] { return WithScalar(true, false, [](const mpz_class& r) -> mpz_class { return r + P256Order(); }); },
       kErrorKeyMessage},
      {"RbOfN", [] { return WithScalar(false, false, [](const mpz_class&) -> mpz_class { return P256Order(); }); },
       kErrorKeyMessage},
      {"RbAboveN",
       [] { return WithScalar(false, false, [](const mpz_class&) -> mpz_class { return P256Order() + 1; }); },
       kErrorKeyMessage},
      {"SaAllOnes",
       [] { return WithScalar(true, true, [](const mpz_class&) -> mpz_class { return (mpz_class(1) << 256) - 1; }); },
       kErrorKeyMessage},
      {"RaZero",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.ra = {};
         return m;
       },
       kErrorKeyMessage},
      {"SbZero",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.sb = {};
         return m;
       },
       kErrorKeyMessage},
      {"LeadingZeroDigitInASignedVb", [] { return SignedWithLeadingZeroInVb(); }, kErrorKeyMessage},
      {"LeadingZeroDigitOnRa",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.ra.push_back(0);
         return m;
       },
       kErrorKeyMessage},
      {"RaWithMoreDigitsThanN",
       [] { return WithScalar(true, false, [](const mpz_class& r) -> mpz_class { return r + (P256Order() << 16); }); },
       kErrorKeyMessage},
      // As many digits as a number holds, all but the top one zero.
      {"SaOfTheMostDigits",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.sa.assign(kBignumDigits, 0);
         m.sa[0] = 1;
         m.sa.back() = 1;
         return m;
       },
       kErrorKeyMessage},
      {"SbOfOneDigitMoreThanANumberHolds",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.sb.assign(kBignumDigits + 1, 1);
         m.raw = RawOf(m);
         return m;
       },
       kErrorKeyMessage},
      // A digit travels in 32 bits and the client keeps its low 16: bits
      // above them change no number the client uses (not the digest, not
      // the key, not the transaction number), so the genuine message holds.
      {"HighBitsAboveEveryDigitChangeNothing",
       [] {
         KeyMessage m = SignedV2For(kRequest2, kTxn);
         m.raw = RawOf(m);
         size_t at = 0;
         for (const Digits* d : {&m.va, &m.vb, &m.ra, &m.sa, &m.rb, &m.sb}) {
           for (size_t i = 0; i < d->size(); ++i) m.raw[at + 1 + i] |= static_cast<int32_t>(0x7fff0000);
           at += 1 + d->size();
         }
         return m;
       },
       0},
  };
  return cases;
}

class V2KeyMessages : public SessionV2, public testing::WithParamInterface<size_t> {};

TEST_P(V2KeyMessages, KeyMessageIsBoundToThisRequestAndTransaction) {
  const V2KeyCase& c = V2KeyCases()[GetParam()];
  KeyMessage message = c.build();
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (c.error != 0) {
      if (ServeUpToKey(s, message)) ExpectSilentClose(s);
      return;
    }
    ServeAll2(s, message, 1, 1);
  });
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.result, c.error == 0 ? 0 : -1);
  EXPECT_EQ(o.phase, c.error == 0 ? kPhaseFinished : kPhaseKeyMessage);
}

INSTANTIATE_TEST_SUITE_P(Cases, V2KeyMessages, testing::Range<size_t>(0, V2KeyCases().size()),
                         [](const auto& p) { return std::string(V2KeyCases()[p.param].name); });

// The shift that forges version 1 (Va + t * q0 keeps Va's signature) gets
// nowhere in version 2: the digest of the shifted Va is another number.
struct ForgeryCase {
  const char* name;
  bool version1Message;  // shift a version-1 message, or a version-2 one
};
void PrintTo(const ForgeryCase& c, std::ostream* os) { *os << c.name; }

class V2Forgeries : public SessionV2, public testing::WithParamInterface<ForgeryCase> {};

TEST_P(V2Forgeries, ShiftedVaWithTheOriginalSignatureIsRefused) {
  // Version 1's shift, by multiples of its key's q0, on either message.
  const ElGamalKey& op = *OperatorKey();
  KeyMessage forged = GetParam().version1Message
                          ? BuildKeyMessage(LayoutFor(EncryptionKey(), kTxn), *OperatorKey())
                          : GoodKeyMessageV2();
  mpz_class p48;
  mpz_nextprime(p48.get_mpz_t(), mpz_class(mpz_class(1) << 47).get_mpz_t());
  Digits p = ToDigits(p48);
  Digits low = {3, 1, 1, 0x2345, 0x0001, p[0], p[1], p[2], 2, 1};  // np, ny, ng, number, p, g, y
  mpz_class want = FromDigits(low), va = FromDigits(forged.va), q0 = (op.p - 1) / 2;
  mpz_class mod = mpz_class(1) << (16 * low.size()), t, qinv;
  ASSERT_NE(mpz_invert(qinv.get_mpz_t(), q0.get_mpz_t(), mod.get_mpz_t()), 0);
  t = (want - va) * qinv;
  mpz_fdiv_r(t.get_mpz_t(), t.get_mpz_t(), mod.get_mpz_t());
  const mpz_class shifted = va + t * q0;
  forged.va = ToDigits(shifted);
  ASSERT_EQ(Digits(forged.va.begin(), forged.va.begin() + static_cast<long>(low.size())), low);
  if (GetParam().version1Message) {
    // The original signature holds for the shifted Va, as version 1 checks it.
    mpz_class lhs, a, b;
    mpz_powm(lhs.get_mpz_t(), op.g.get_mpz_t(), shifted.get_mpz_t(), op.p.get_mpz_t());
    mpz_powm(a.get_mpz_t(), op.y.get_mpz_t(), FromDigits(forged.ra).get_mpz_t(), op.p.get_mpz_t());
    mpz_powm(b.get_mpz_t(), FromDigits(forged.ra).get_mpz_t(), FromDigits(forged.sa).get_mpz_t(), op.p.get_mpz_t());
    ASSERT_EQ(lhs, a * b % op.p) << "the forgery itself is wrong";
  }
  Outcome o = RunWith([&](PeerSocket& s, ClientControl&) {
    if (!ServeUpToKey(s, forged)) return;
    size_t extra = 0;
    EXPECT_TRUE(s.WaitForClose(kPeerWait, &extra));
    EXPECT_EQ(extra, 0u) << "card data went out under the forged key";
  });
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, kErrorKeyMessage);
  EXPECT_EQ(o.phase, kPhaseKeyMessage);
}

INSTANTIATE_TEST_SUITE_P(Messages, V2Forgeries,
                         testing::Values(ForgeryCase{"Version1MessageShifted", true},
                                         ForgeryCase{"Version2MessageShifted", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The request on the wire names the version the session speaks.
TEST(SessionRequest, FieldFifteenNamesTheVersion) {
  PurchaseOrder order;
  order.userName = "Ann";
  order.price = "19.99";
  order.productId = "Zorin";
  order.vendorId = "ACME";
  order.cardNumber = "4111111111111111";
  order.expiry = "12/30";
  for (auto [version, text] : {std::pair{ProtocolVersion::kVersion1, "0003100"},
                               std::pair{ProtocolVersion::kVersion2, "0003200"}}) {
    PurchaseRequest request;
    CardData card;
    BuildPurchaseRequest(order, request, card, version);
    EXPECT_NE(request.bytes.find(std::string(text) + "0003BUY"), std::string::npos) << request.bytes;
    EXPECT_EQ(card.first, 0) << "the session names the transaction, not the order";
  }
}

}  // namespace
