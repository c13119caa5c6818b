#pragma once
// A relay on its own loopback address and port 8921 between the component
// and the real cartwell-authd, on a thread of its own (plain blocking
// Winsock). It passes everything on, except that it can hold back what the
// server sends from a point of the exchange on: so a test finds the session
// waiting in that phase for as long as it likes. Every wait is bounded.
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace transactiontest {

enum class Hold {
  kNothing,     // a plain relay
  kFirstReply,  // nothing of the server's reaches the component
  kResult,      // the reply and the key message pass, the result does not
  // Version 2's receipt step: everything up to the confirmation passes, then
  kReceiptCut,      // the component's side is shut: no receipt comes
  kReceiptChanged,  // one byte of the receipt's body is changed on its way
};

class CHoldingRelay {
 public:
  CHoldingRelay(const char* listenAddress, const char* serverAddress, Hold hold);
  ~CHoldingRelay();
  CHoldingRelay(const CHoldingRelay&) = delete;
  CHoldingRelay& operator=(const CHoldingRelay&) = delete;

  bool Listening() const { return listening_; }
  // A component connected, and later closed its side.
  bool ClientConnected() const { return connected_; }
  bool ClientClosed() const { return clientClosed_; }
  // Bytes of the server's held back (the result, say) when the client left.
  bool HeldSomething() const { return held_; }

 private:
  void Run();
  void Relay(SOCKET client, SOCKET server);
  size_t Forwardable(const std::vector<uint8_t>& fromServer) const;

  std::string serverAddress_;
  Hold hold_;
  bool changed_ = false;  // kReceiptChanged: the byte has been changed
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> listening_{false}, connected_{false}, clientClosed_{false}, held_{false}, stop_{false};
  std::thread thread_;
};

}  // namespace transactiontest
