#include "holding_relay.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

namespace transactiontest {
namespace {

constexpr int kPort = 8921;
constexpr auto kLongestRun = std::chrono::seconds(60);

sockaddr_in Address(const std::string& dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  a.sin_addr.s_addr = inet_addr(dotted.c_str());
  return a;
}

// A timeout and a select error both give false. The wait goes wholly into the microseconds, 50 ms
// being 50000, so it has to stay under a second.
bool Readable(SOCKET s, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait{0, milliseconds * 1000};
  return select(0, &set, nullptr, nullptr, &wait) == 1;
}

bool SendAll(SOCKET s, const uint8_t* data, size_t n) {
  while (n > 0) {
    const int sent = send(s, reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// The caller makes sure that four bytes remain at `at`. The bytes 00 00 01 02 give 258.
uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

CHoldingRelay::CHoldingRelay(const char* listenAddress, const char* serverAddress, Hold hold)
    : serverAddress_(serverAddress), hold_(hold) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL reuse = TRUE;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in a = Address(listenAddress);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0) {
    listening_ = true;
    thread_ = std::thread([this] { Run(); });
  }
}

// The thread uses listener_, so it is stopped and joined before the socket closes.
CHoldingRelay::~CHoldingRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  closesocket(listener_);
  WSACleanup();
}

void CHoldingRelay::Run() {
  const auto end = std::chrono::steady_clock::now() + kLongestRun;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (!Readable(listener_, 50)) continue;
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    connected_ = true;
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = Address(serverAddress_);
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Relay(client, server);
    closesocket(server);
    closesocket(client);
    return;  // one transaction per relay
  }
}

// Where the held part begins: after the first reply (4 bytes) and the six
// numbers of the key message (a count, then that many 4-byte digits each).
size_t CHoldingRelay::Forwardable(const std::vector<uint8_t>& fromServer) const {
  if (hold_ == Hold::kNothing) return fromServer.size();
  if (hold_ == Hold::kFirstReply) return 0;
  size_t at = 4;
  for (int i = 0; i < 6; ++i) {
    if (fromServer.size() < at + 4) return 0;  // the key message is sent in one go: wait for all of it
    at += 4 + 4 * size_t{BigEndian(fromServer, at)};
  }
  if (fromServer.size() < at) return 0;
  if (hold_ == Hold::kResult) return at;
  // The result and the confirmation (4 bytes each) pass; the receipt's
  // length and bytes follow them.
  const size_t confirmed = at + 8;
  if (hold_ == Hold::kReceiptChanged && changed_) return fromServer.size();
  return std::min(fromServer.size(), confirmed);
}

namespace {

// The index of a byte inside the receipt's body (the first of its vendor
// line), once the key message has come; 0 before.
size_t ReceiptByte(const std::vector<uint8_t>& fromServer) {
  size_t at = 4;
  for (int i = 0; i < 6; ++i) {
    if (fromServer.size() < at + 4) return 0;
    at += 4 + 4 * size_t{BigEndian(fromServer, at)};
  }
  return at + 8 + 4 + 40;  // past the first line (19 bytes) and the key line (21)
}

}  // namespace

void CHoldingRelay::Relay(SOCKET client, SOCKET server) {
  std::vector<uint8_t> fromServer;
  size_t forwarded = 0;
  bool serverOpen = true;
  const auto end = std::chrono::steady_clock::now() + kLongestRun;
  uint8_t buffer[4096];
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (Readable(client, 10)) {
      const int n = recv(client, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
      if (n <= 0) {
        clientClosed_ = true;
        held_ = fromServer.size() > forwarded;
        return;
      }
      if (serverOpen) SendAll(server, buffer, static_cast<size_t>(n));
    }
    if (serverOpen && Readable(server, 10)) {
      const int n = recv(server, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
      if (n <= 0) serverOpen = false;
      else fromServer.insert(fromServer.end(), buffer, buffer + n);
    }
    if (hold_ == Hold::kReceiptChanged && !changed_) {
      const size_t byte = ReceiptByte(fromServer);
      if (byte != 0 && fromServer.size() > byte) {
        fromServer[byte] ^= 0x01;
        changed_ = true;
      }
    }
    const size_t ready = Forwardable(fromServer);
    if (ready > forwarded) {
      SendAll(client, fromServer.data() + forwarded, ready - forwarded);
      forwarded = ready;
    }
    // The receipt is on its way from the server: the component gets none.
    if (hold_ == Hold::kReceiptCut && fromServer.size() > ready && ready > 0) shutdown(client, SD_SEND);
  }
}

}  // namespace transactiontest
