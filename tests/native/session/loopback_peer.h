// The server's end of a test connection: a listener on its own loopback
// address (port 8921) and an accepted socket whose every read is bounded in
// time, so a fault in the code under test fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kServerPort = 8921;
inline constexpr std::chrono::milliseconds kPeerWait{10000};

class PeerSocket {
 public:
  PeerSocket() = default;
  explicit PeerSocket(int fd) : fd_(fd) {}
  PeerSocket(PeerSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PeerSocket& operator=(PeerSocket&& other) noexcept;
  ~PeerSocket();

  bool IsOpen() const { return fd_ >= 0; }
  // False when the bytes did not all arrive within the wait.
  bool ReadExact(void* buffer, size_t n, std::chrono::milliseconds wait = kPeerWait);
  bool WriteAll(const void* data, size_t n);
  std::optional<int32_t> ReadInt();
  bool WriteInt(int32_t value);
  // Sends each byte of the integer as its own segment, a pause between.
  bool WriteIntSplit(int32_t value);
  // True when the other side closes within the wait (bytes still arriving
  // are counted into *extra when given).
  bool WaitForClose(std::chrono::milliseconds wait = kPeerWait, size_t* extra = nullptr);
  void Close();

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // Binds the first free address of 127.83.0.0/16 on port 8921 (others'
  // tests use the low 127.0.0.x addresses). listen=false keeps the address
  // bound but refusing connections.
  explicit LoopbackListener(bool listen = true);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const std::string& Host() const { return host_; }
  // An invalid PeerSocket when nobody connected within the wait.
  PeerSocket Accept(std::chrono::milliseconds wait = kPeerWait);

 private:
  int fd_ = -1;
  std::string host_;
};
