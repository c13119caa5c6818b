// Makes the seed corpora from real exchanges: the component's session
// buys from the server's own connection code (a socket pair, a real SQLite
// ledger, the simulated acquirer) in both versions, authorized and
// declined, and every byte each side sent is cut into the inputs of each
// target. The inputs of targets that no exchange carries (the metrics
// request, the stored card number, the proxy's reply) are the bytes the
// real programs send: a Prometheus scrape and a curl probe, the store's
// own encryption, Dante's reply.
//
//   fuzz_make_seeds OUT   writes OUT/TARGET/NAME for every target
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "memory_connection.h"
#include "pair_server.h"
#include "session_support.h"
#include "store/card_number_cipher.h"
#include "transaction_session.h"
#include "wire/big_digits.h"

namespace {

std::filesystem::path out_dir;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(out_dir / target);
  std::ofstream(out_dir / target / name, std::ios::binary) << bytes;
}

std::string u16le(size_t v) { return {char(v & 0xff), char(v >> 8)}; }
std::string u32le(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

uint32_t read_be(const std::string& s, size_t at) {
  return at + 4 <= s.size() ? authd::read_be32(reinterpret_cast<const unsigned char*>(s.data() + at)) : 0;
}

// A number of the card data as the card_blocks target takes it.
std::string block_number(const std::string& sent, size_t& at) {
  uint32_t n = read_be(sent, at);
  at += 4;
  std::string out(1, static_cast<char>(n));
  for (uint32_t i = 0; i < n; ++i, at += 4) out += u16le(read_be(sent, at) & 0xffff);
  return out;
}

void exchange(int version, const char* card_number, const char* outcome) {
  PurchaseOrder order = fuzz::fuzz_order();
  order.cardNumber = card_number;
  PurchaseRequest request;
  CardData card;
  const ProtocolVersion v = version == 2 ? ProtocolVersion::kVersion2 : ProtocolVersion::kVersion1;
  BuildPurchaseRequest(order, request, card, v);

  fuzz::PairServer server(fuzz::ledger_path());
  fuzz::MemoryPeer& peer = fuzz::memory_peer();
  peer.reset("", 0);
  peer.relay = server.connect();
  CTransactionSession session("fuzz.invalid", v);
  int32_t rc = session.Run(request.bytes.data(), static_cast<int32_t>(request.bytes.size()), card);
  ::close(peer.relay);
  peer.relay = -1;
  FUZZ_CHECK(server.settle(std::chrono::seconds(10)), "the real exchange did not end");
  const std::string from = peer.from_server, to = peer.to_server;
  std::fprintf(stderr, "make_seeds: version %d, card %s: Run %d, %zu bytes from the server, %zu to it\n", version,
               card_number, rc, from.size(), to.size());

  size_t used = 0;
  std::optional<fuzz::KeyNumbers> key = fuzz::read_key_numbers(std::string_view(from).substr(4), used);
  FUZZ_CHECK(key && (*key)[0].size() > 4, "no key message in the real exchange");
  const uint32_t transaction = (*key)[0][3] | uint32_t{(*key)[0][4]} << 16;
  const uint32_t result = read_be(from, 4 + used), confirmation = read_be(from, 8 + used);
  if (version == 2) card.first = static_cast<int32_t>(transaction);
  std::vector<uint8_t> plain = SerializeCardData(card);
  const std::string plaintext(plain.begin(), plain.end());
  const std::string name = "v" + std::to_string(version) + "-" + outcome;

  put("request_record", name, request.bytes);
  put("card_data", name, plaintext);
  size_t at = 4 + request.bytes.size() + 16;  // the first block, past the frame and the header
  std::string a = block_number(to, at);
  put("card_blocks", name, a + block_number(to, at));
  put("session_raw", name, std::string(1, char(version - 1)) + from);
  put("session_signed", name,
      std::string(1, char(version - 1)) + std::string(1, '\0') + u32le(transaction) + u32le(0) + u32le(result) +
          u32le(confirmation));
  put("connection", "raw-" + name, "\x01" + to);
  std::string client = u16le(request.bytes.size()) + request.bytes;
  std::string zeroed = plaintext;
  zeroed.replace(0, 4, std::string(4, '\0'));
  client += u16le(zeroed.size()) + zeroed;
  put("connection", "client-" + name, "\x02" + client + u32le(0));
  if (version == 2 && result == 1) {
    put("connection", "wrong-ack-" + name, "\x06" + client + u32le(0x10000));
    put("connection", "closed-ack-" + name, "\x0a" + client + u32le(0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUT\n");
    return 2;
  }
  out_dir = argv[1];
  for (int version : {1, 2}) {
    exchange(version, "4111111111111111", "authorized");
    exchange(version, "4000000000000002", "declined");
  }

  put("metrics_http", "prometheus-scrape",
      "\x01GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9464\r\nUser-Agent: Prometheus/2.42.0\r\n"
      "Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n"
      "Accept-Encoding: gzip\r\nX-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n");
  put("metrics_http", "curl-healthz",
      std::string(1, '\0') +
          "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:9464\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n");
  put("metrics_http", "head-healthz", "\x01HEAD /healthz?verbose HTTP/1.0\n\n");
  put("console_http", "browser-get",
      std::string(1, '\0') +
          "GET /transactions?state=captured&vendor=ACME HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
          "Cookie: cw_console=5cbadea12f981b709504e12d637cd07b\r\nAccept: text/html\r\n\r\n");
  put("console_http", "refund-form",
      "\x05POST /transaction/12/refund HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 45\r\n\r\n"
      "csrf=ab&request_id=console-1&amount=&reason=x");
  put("console_http", "chunked",
      "\x03POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\ntoken\r\n0\r\n\r\n");

  for (const char* password : {"secret1", "a much longer pass phrase"}) {
    CardNumberCipher stored = EncryptCardNumber(password, "4111111111111111");
    std::string p(password);
    put("buyer_record", "stored-" + std::to_string(p.size()),
        std::string(1, char(p.size())) + p + "\x01" + std::string(stored.begin(), stored.end()));
  }

  // Dante's reply to CONNECT: version 0, 90 granted or 91 refused, then the
  // port and address it connected to; then the ProxyServer list it was found in.
  put("socks_reply", "granted", std::string("\0\x5a\x21\x49\x7f\x00\x00\x01", 8) + "socks=127.0.0.1:1080");
  put("socks_reply", "refused",
      std::string("\0\x5b\0\0\0\0\0\0", 8) + "http=proxy:3128;socks=localhost: 1080;https=x:1");
  std::fprintf(stderr, "make_seeds: written under %s\n", out_dir.c_str());
  return 0;
}
