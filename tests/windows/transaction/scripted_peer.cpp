/*
 * Plays the server's side of one purchase exchange over a blocking socket and keeps what it saw
 * for the test to check. The constructor binds and listens on the caller's thread, so a client may
 * connect as soon as it returns; Serve then runs on the object's own thread until the destructor
 * joins it. Integers travel as four bytes, high byte first, and a big number as its digit count
 * followed by one such integer for each 16-bit digit. Serve fills seen_ step by step, so an
 * exchange that breaks off leaves the later fields at their defaults.
 */
#include "scripted_peer.h"

#include <fstream>
#include <sstream>

#include "modarith.h"
#include "net_support.h"
#include "wire_layout.h"

namespace transactiontest {
namespace {

using namespace std::chrono_literals;

// Digits go lowest first. The list must fit x.digits: its length is not checked here.
bignum ToBignum(const Digits& d) {
  bignum x{};
  for (size_t i = 0; i < d.size(); ++i) x.digits[i] = d[i];
  x.count = static_cast<uint16_t>(d.size());
  return x;
}

std::optional<int32_t> ReadInt(nettest::Peer& peer) {
  uint8_t b[4];
  if (!peer.ReadExact(b, 4)) return std::nullopt;
  // Bytes 00 00 4E 27 give 20007. Widening each high byte first keeps the shift by 24 out of a
  // signed int's sign bit.
  return static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

bool WriteInt(nettest::Peer& peer, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return peer.WriteAll(b, 4);
}

bool WriteDigits(nettest::Peer& peer, const Digits& d) {
  if (!WriteInt(peer, static_cast<int32_t>(d.size()))) return false;
  for (uint16_t x : d)
    if (!WriteInt(peer, x)) return false;
  return true;
}

std::optional<bignum> ReadBig(nettest::Peer& peer) {
  auto n = ReadInt(peer);
  if (!n || *n < 0 || *n > kBignumDigits) return std::nullopt;
  bignum x{};
  for (int32_t i = 0; i < *n; ++i) {
    auto d = ReadInt(peer);
    if (!d) return std::nullopt;
    x.digits[i] = static_cast<uint16_t>(*d);
  }
  // Leading zeros of the number are dropped: digits 5, 0, 0 arrive as a count of 3 and leave a
  // count of 1, and zero ends with a count of 0.
  x.count = static_cast<uint16_t>(*n);
  while (x.count > 0 && x.digits[x.count - 1] == 0) --x.count;
  return x;
}

}  // namespace

std::optional<Vectors> ReadVectors(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Vectors v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, item;
    f >> name;
    if (name == "request") {
      f >> item;
      for (size_t i = 0; i + 1 < item.size(); i += 2)
        v.request.push_back(static_cast<char>(std::stoul(item.substr(i, 2), nullptr, 16)));
    } else if (name == "txn") {
      f >> v.txn;
    } else {
      Digits& d = v.numbers[name];
      while (f >> item) d.push_back(static_cast<uint16_t>(std::stoul(item, nullptr, 16)));
    }
  }
  // The 14 numbers are p, x and six signature parts for each of the two versions.
  if (v.request.empty() || v.txn == 0 || v.numbers.size() != 14) return std::nullopt;
  return v;
}

std::optional<std::string> RequestField(const std::string& record, int index) {
  size_t at = 0;
  for (int i = 0; i < wire::kRequestFieldCount; ++i) {
    // Both length checks come before the bytes are taken, so a record cut short gives nullopt. In
    // "0003abc0001d" field 0 is "abc" and field 1 starts at offset 7.
    if (at + 4 > record.size()) return std::nullopt;
    const size_t n = std::stoul(record.substr(at, 4), nullptr, 16);
    if (at + 4 + n > record.size()) return std::nullopt;
    if (i == index) return record.substr(at + 4, n);
    at += 4 + n;
  }
  return std::nullopt;
}

CScriptedPeer::CScriptedPeer(const char* address, const Vectors& v, Script script) : v_(v), script_(script) {
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(wire::kPort);
  a.sin_addr.s_addr = inet_addr(address);
  listening_ = socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               listen(socket_, 4) == 0;
  // Started last, since Serve reads socket_ and listening_ at once.
  thread_ = std::thread([this] { Serve(); });
}

CScriptedPeer::~CScriptedPeer() {
  // The join comes before the close because Serve still selects and accepts on the socket.
  thread_.join();
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

// m = c * a^(p - 1 - x) mod p, with the component's own integers.
uint32_t CScriptedPeer::FirstWord(const bignum& a, const bignum& c) const {
  const bignum p = ToBignum(v_.numbers.at("p")), x = ToBignum(v_.numbers.at("x"));
  bignum one, e, t, m;
  bn_set_int(1, &one);
  // For p = 23 and x = 6 the exponent is 16: a^22 is 1 modulo the prime, so a^16 undoes a^6.
  bn_sub(&p, &one, &e);
  bn_sub(&e, &x, &e);
  bn_modexp(&a, &e, &p, &t);
  modmult(&c, &t, &m);
  const uint32_t low = m.count > 0 ? m.digits[0] : 0, high = m.count > 1 ? m.digits[1] : 0;
  return low | high << 16;
}

void CScriptedPeer::Serve() {
  if (!listening_) return;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  timeval wait{20, 0};
  // Without this wait of at most 20 seconds, accept would hold the destructor's join forever when
  // no client connects.
  if (select(0, &readable, nullptr, nullptr, &wait) != 1) return;
  nettest::Peer peer(accept(socket_, nullptr, nullptr));
  auto n = ReadInt(peer);
  if (!n || *n < 0 || *n > (1 << 20)) return;
  std::string bytes(static_cast<size_t>(*n), '\0');
  if (*n > 0 && !peer.ReadExact(bytes.data(), *n)) return;
  seen_.request = bytes;
  const bool v2 = RequestField(bytes, wire::kClientVersion) == std::string(wire::kClientVersion200);
  const std::string prefix = v2 ? "v2" : "v1";
  WriteInt(peer, script_.firstReply);
  if (script_.firstReply != 0) {
    seen_.bytesAfter = peer.ReadToClose(10s).size();
    return;
  }
  for (const char* name : {"va", "vb", "ra", "sa", "rb", "sb"})
    if (!WriteDigits(peer, v_.numbers.at(prefix + name))) return;
  seen_.keySent = true;
  int32_t header[4];
  for (int32_t& h : header) {
    auto v = ReadInt(peer);
    if (!v) return;
    h = *v;
  }
  if (header[0] < 1 || header[0] > 64) return;
  for (int32_t i = 0; i < header[0]; ++i) {
    auto a = ReadBig(peer);
    auto c = a ? ReadBig(peer) : std::nullopt;
    if (!c) return;
    if (i == 0) seen_.firstWord = FirstWord(*a, *c);
  }
  WriteInt(peer, script_.result);
  // Only a version 2 exchange with result 1 has an acknowledgement, so ack stays empty in the
  // others.
  if (v2 && script_.result == 1) {
    seen_.ack = ReadInt(peer);
    if (script_.closeAfterAcknowledgement) return;  // the peer's close, as a server that went away
    WriteInt(peer, script_.confirmation);
  }
  seen_.bytesAfter = peer.ReadToClose(10s).size();
}

}  // namespace transactiontest
