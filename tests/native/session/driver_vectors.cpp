// Writes the key messages that the Windows driver tests' scripted peer
// sends: for the driver's sample order as its version-2 request, a key
// message signed over that request with the operator2 key, and a version-1
// one signed over Va and Vb with the first key, both for the session tests'
// 1024-bit encryption key (whose private half the peer decrypts with).
//
//   driver_vectors OUT OPERATOR_KEY OPERATOR_KEY_2 ENCRYPTION_KEY
#include <cstdio>
#include <fstream>
#include <string>

#include "../../portable/protocol/sample_order.h"
#include "scripted_server.h"

namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Line(const char* name, const Digits& d) {
  std::string out = name;
  char buf[8];
  for (uint16_t x : d) {
    std::snprintf(buf, sizeof buf, " %x", x);
    out += buf;
  }
  return out + "\n";
}

std::string Message(const char* prefix, const KeyMessage& m) {
  const std::string p = prefix;
  return Line((p + "va").c_str(), m.va) + Line((p + "vb").c_str(), m.vb) + Line((p + "ra").c_str(), m.ra) +
         Line((p + "sa").c_str(), m.sa) + Line((p + "rb").c_str(), m.rb) + Line((p + "sb").c_str(), m.sb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: driver_vectors OUT OPERATOR_KEY OPERATOR_KEY_2 ENCRYPTION_KEY\n");
    return 2;
  }
  auto op1 = ReadPrivateKey(argv[2]), enc = ReadPrivateKey(argv[4]);
  const P256Key op2 = ReadP256PrivateKey(argv[3]);
  if (!op1 || !op2 || !enc) {
    std::fprintf(stderr, "driver_vectors: cannot read the keys\n");
    return 1;
  }
  PurchaseRequest request;
  CardData card;
  BuildPurchaseRequest(testorder::SampleOrder("4111111111111111", "driver test"), request, card,
                       ProtocolVersion::kVersion2);
  const uint32_t txn = 0x0003a2b1;
  const KeyLayout layout = LayoutFor(*enc, txn);
  const KeyMessage v2 = BuildKeyMessageV2(layout, op2, request.bytes);
  const KeyMessage v1 = BuildKeyMessage(layout, *op1);
  std::string text = "request " + Hex(request.bytes) + "\n" + "txn " + std::to_string(txn) + "\n" +
                     Line("p", ToDigits(enc->p)) + Line("x", ToDigits(enc->x)) + Message("v2", v2) +
                     Message("v1", v1);
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::ofstream(tmp) << text;
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
