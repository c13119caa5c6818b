// The component's transaction session over the Windows connection, as one
// program run: the native session tests start it under Wine against their
// scripted server and compare what it prints with what the same script
// expects of the POSIX connection.
//
//   session_client HOST CARD [CANCEL_PHASE] [LENGTH] [PROTOCOL]
//
// CARD: aN (a cardholder address of N 'a', N from 1 to 80), or badvendor (a
// vendor field without its terminating zero, address a77). CANCEL_PHASE: cancel, as the
// progress dialog's Cancel does, once the session has been in that phase
// for 50 ms (-1: never). LENGTH: the request length passed to Run (default
// the request's own). PROTOCOL: 1 (the default) or 2, the version of the
// exchange the session speaks; the request's field 15 names it. Prints one
// line:
//   result R error E phase P phases A,B,...
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transaction_error.h"
#include "transaction_phase.h"
#include "transaction_session.h"

namespace {

const std::string kRequest = "0003Ann0004TEST0003100";
const std::string kRequest2 = "0003Ann0004TEST0003200";

std::vector<int32_t> phases;
void RecordPhase(int32_t phase) { phases.push_back(phase); }

CardData MakeCard(const std::string& kind) {
  CardData card{};
  card.amount = 2129;
  std::strcpy(card.vendor, "TEST");
  std::strcpy(card.cardNumber, "4111111111111111");
  std::strcpy(card.expiry, "12/30");
  std::strcpy(card.cardholderName, "Ann Example");
  size_t address = 77;
  if (kind.size() > 1 && kind[0] == 'a') {
    long n = std::strtol(kind.c_str() + 1, nullptr, 10);
    if (n > 0 && n <= 80) address = static_cast<size_t>(n);
  }
  std::memset(card.cardholderAddress, 'a', address);
  if (kind == "badvendor") std::memset(card.vendor, 'v', sizeof(card.vendor));
  return card;
}

CTransactionSession* running = nullptr;
int32_t cancelPhase = -1;
DWORD inPhaseSince = 0;
DWORD started = 0;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD now) {
  if (running == nullptr) return;
  if (now - started > 30000) {  // a fault fails the case instead of hanging it
    std::fprintf(stderr, "session_client: the run did not end; cancelling\n");
    running->CancelTransaction();
    return;
  }
  if (cancelPhase < 0) return;
  if (GetTransactionPhase() != cancelPhase) {
    inPhaseSince = 0;
    return;
  }
  if (inPhaseSince == 0) inPhaseSince = now;
  if (now - inPhaseSince >= 50) running->CancelTransaction();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: session_client HOST CARD [CANCEL_PHASE] [LENGTH] [PROTOCOL]\n");
    return 2;
  }
  std::string host = argv[1];
  CardData card = MakeCard(argv[2]);
  cancelPhase = argc > 3 ? std::atoi(argv[3]) : -1;
  const ProtocolVersion version =
      argc > 5 && std::atoi(argv[5]) == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1;
  const std::string& request = version == ProtocolVersion::kVersion2 ? kRequest2 : kRequest;
  int32_t length = argc > 4 ? std::atoi(argv[4]) : static_cast<int32_t>(request.size());

  // Given no route, the session's connection goes straight: the proxy
  // settings of this program's prefix never apply.
  CTransactionSession session(host, version);
  SetTransactionPhaseObserver(RecordPhase);
  running = &session;
  started = GetTickCount();
  UINT_PTR timer = SetTimer(nullptr, 0, 10, Tick);
  int32_t result = session.Run(request.data(), length, card);
  KillTimer(nullptr, timer);
  running = nullptr;
  SetTransactionPhaseObserver(nullptr);

  std::printf("result %d error %d phase %d phases ", result, TransactionError, GetTransactionPhase());
  for (size_t i = 0; i < phases.size(); ++i) std::printf(i ? ",%d" : "%d", phases[i]);
  std::printf(" receipt %d\n", static_cast<int>(session.ReceiptStatus()));
  return 0;
}
