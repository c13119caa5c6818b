// The worked example of docs/protocol-2.md, read from the document itself:
// its signed bytes are what the server and the component sign and check,
// and its signature is checked by `openssl dgst -sha256 -verify` over
// exactly those bytes, independently of our code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/p256_key.h"
#include "key_signature.h"
#include "temp_dir.h"
#include "wire/key_message.h"
#include "wire_oracle.h"

namespace {

// Reads the document afresh on each call. A file that cannot be opened gives an empty string, not
// an error, so the size and emptiness assertions in the tests are what catch a wrong path.
std::string document() {
  std::ifstream in(CARTWELL_SOURCE_DIR "/docs/protocol-2.md");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of the document that start with `tag `, joined without spaces.
std::string tagged_hex(const std::string& doc, const std::string& tag) {
  std::istringstream lines(doc);
  std::string line, out;
  while (std::getline(lines, line)) {
    // A match counts only at column 0, and the space added to the tag keeps "ra" from taking a
    // line whose first word merely begins with those letters.
    if (line.rfind(tag + " ", 0) != 0) continue;
    for (char c : line.substr(tag.size() + 1))
      if (c != ' ') out += c;
  }
  return out;
}

// Takes two hex digits per byte; a pair that does not start with a hex digit makes std::stoi
// throw, which fails the test.
std::string bytes_of(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex_of(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where char is signed, a byte such as 0xa2 would be negative and
  // index before the start of the table.
  for (unsigned char c : bytes) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

// DER INTEGER of a 32-byte big-endian value.
std::string der_integer(std::string v) {
  while (v.size() > 1 && v[0] == 0) v.erase(0, 1);
  // DER integers are signed, so a leading byte of 0x80 or more needs a zero byte before it; 32
  // bytes starting with 0x96 become 33.
  if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
  return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
}

// Each integer takes at most 2 + 33 bytes, so the body is at most 70 and its length fits DER's
// one-byte form, which ends at 127.
std::string der_signature(const std::string& r, const std::string& s) {
  const std::string body = der_integer(r) + der_integer(s);
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

// Returns the exit code, or -1 if the command could not be started or did not exit normally.
// Output is drained before pclose so that the child cannot block on a full pipe; stderr is merged
// in for the failure messages.
int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The temporary stream is closed at the end of the statement, so a command run next sees the whole
// file.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The PEM stays text; the other three hold raw bytes, already decoded from hex.
struct Example {
  std::string pem, m_a, r, s;
};

Example example() {
  const std::string doc = document();
  Example e;
  std::smatch m;
  // The class [^`] also matches newlines, so the capture spans the whole key and stops at the
  // closing fence. Without a match the PEM stays empty.
  if (std::regex_search(doc, m, std::regex("```pem\n(-----BEGIN PUBLIC KEY-----\n[^`]*-----END PUBLIC KEY-----\n)```")))
    e.pem = m[1].str();
  e.m_a = bytes_of(tagged_hex(doc, "M_A"));
  e.r = bytes_of(tagged_hex(doc, "ra"));
  e.s = bytes_of(tagged_hex(doc, "sa"));
  return e;
}

// The example's own R, T, Va and Vb, as the document states them.
const std::string kRequest = "demo request";
constexpr uint32_t kTxn = 0x0003a2b1;
// Digits are 16 bits, lowest first: elements 3 and 4 are the low and high halves of kTxn, 0xa2b1
// and 0x0003.
const authd::Digits kVa = {3, 1, 1, 0xa2b1, 0x0003, 0x1234, 0x5678, 0x9abc};
const authd::Digits kVb = {2, 0x4321};

TEST(Protocol2Contract, TheExampleBytesAreWhatBothEndsSign) {
  const Example e = example();
  // Fatal on purpose, since the write to index 24 below needs the full length.
  ASSERT_EQ(e.m_a.size(), 94u);
  EXPECT_EQ(e.m_a, authd::key_digest_input(authd::KeyHalf::A, kRequest, kTxn, kVa, kVb));
  EXPECT_EQ(e.m_a, oracle::KeyBytesV2('a', kRequest, kTxn, kVa, kVb));
  // The component's own layout of the same numbers.
  bignum va{}, vb{};
  for (size_t i = 0; i < kVa.size(); ++i) va.digits[i] = kVa[i];
  va.count = static_cast<uint16_t>(kVa.size());
  for (size_t i = 0; i < kVb.size(); ++i) vb.digits[i] = kVb[i];
  vb.count = static_cast<uint16_t>(kVb.size());
  const std::vector<uint8_t> component =
      KeyDigestInput(KeyDigest::kA, kRequest.data(), static_cast<int32_t>(kRequest.size()), kTxn, &va, &vb);
  EXPECT_EQ(std::string(component.begin(), component.end()), e.m_a);
  std::string m_b = e.m_a;
  // Byte 24 names the half; the comparison that follows shows that the two messages differ nowhere
  // else.
  m_b[24] = 'b';
  EXPECT_EQ(m_b, authd::key_digest_input(authd::KeyHalf::B, kRequest, kTxn, kVa, kVb));
}

TEST(Protocol2Contract, OpensslVerifiesTheExampleSignatureOverTheExactBytes) {
  const Example e = example();
  ASSERT_FALSE(e.pem.empty());
  ASSERT_EQ(e.r.size(), 32u);
  // Both lengths must be exact because to_bignum reads 32 bytes whatever the string holds.
  ASSERT_EQ(e.s.size(), 32u);
  TempDir dir;
  write_file(dir.file("key.pem"), e.pem);
  write_file(dir.file("m_a.bin"), e.m_a);
  write_file(dir.file("sig.der"), der_signature(e.r, e.s));
  std::string out;
  const std::string verify =
      "openssl dgst -sha256 -verify " + dir.file("key.pem") + " -signature " + dir.file("sig.der") + " ";
  EXPECT_EQ(run(verify + dir.file("m_a.bin"), &out), 0) << out;
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  EXPECT_EQ(run("openssl dgst -sha256 -r " + dir.file("m_a.bin"), &out), 0);
  // With -r the digest comes first on the line, so its first 64 characters are the SHA-256 in hex.
  EXPECT_NE(document().find(out.substr(0, 64)), std::string::npos) << "the document's SHA-256 of M_A: " << out;
  // M_B is another message: the same signature does not hold for it.
  std::string m_b = e.m_a;
  m_b[24] = 'b';
  write_file(dir.file("m_b.bin"), m_b);
  EXPECT_NE(run(verify + dir.file("m_b.bin"), &out), 0) << out;

  // The component takes it as the document says: low s, wire digits as listed.
  const std::array<uint8_t, 64> point = authd::P256PublicKey::from_pem(e.pem).public_point();
  bignum va{}, vb{}, r{}, s{};
  for (size_t i = 0; i < kVa.size(); ++i) va.digits[i] = kVa[i];
  va.count = static_cast<uint16_t>(kVa.size());
  for (size_t i = 0; i < kVb.size(); ++i) vb.digits[i] = kVb[i];
  vb.count = static_cast<uint16_t>(kVb.size());
  auto to_bignum = [](const std::string& be, bignum& x) {
    const authd::Digits d = authd::scalar_digits(*reinterpret_cast<const std::array<uint8_t, 32>*>(be.data()));
    for (size_t i = 0; i < d.size(); ++i) x.digits[i] = d[i];
    x.count = static_cast<uint16_t>(d.size());
    return d;
  };
  const authd::Digits r_digits = to_bignum(e.r, r);
  to_bignum(e.s, s);
  ASSERT_EQ(r_digits.size(), 16u);
  // Pinning both the first and last digit catches a reversed digit order.
  EXPECT_EQ(r_digits.front(), 0x961e);
  EXPECT_EQ(r_digits.back(), 0x0309);
  const auto length = static_cast<int32_t>(kRequest.size());
  EXPECT_TRUE(KeySignatureValid(KeyDigest::kA, kRequest.data(), length, kTxn, &va, &vb, &r, &s, point.data()));
  EXPECT_FALSE(KeySignatureValid(KeyDigest::kB, kRequest.data(), length, kTxn, &va, &vb, &r, &s, point.data()));
  // (r, n - s): openssl takes it, as ECDSA does; the contract's client does not.
  mpz_class n("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 16);
  mpz_class sv(hex_of(e.s), 16);
  // If (r, s) verifies, so does (r, n - s), because negating s only mirrors the computed point and
  // keeps its x coordinate.
  mpz_class high = n - sv;
  std::string high_hex = high.get_str(16);
  // get_str drops leading zeros; 62 digits, for example, get two back, so that bytes_of yields 32
  // bytes.
  high_hex.insert(0, 64 - high_hex.size(), '0');
  write_file(dir.file("high.der"), der_signature(e.r, bytes_of(high_hex)));
  // Shows that the high form is well made, so the refusal below comes from the size of s and not
  // from a bad encoding.
  EXPECT_EQ(run("openssl dgst -sha256 -verify " + dir.file("key.pem") + " -signature " + dir.file("high.der") + " " +
                    dir.file("m_a.bin"),
                &out),
            0)
      << out;
  bignum high_s{};
  to_bignum(bytes_of(high_hex), high_s);
  EXPECT_FALSE(KeySignatureValid(KeyDigest::kA, kRequest.data(), length, kTxn, &va, &vb, &r, &high_s, point.data()));
}

}  // namespace
