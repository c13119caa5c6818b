// The server's P-256 keys and signatures, each checked by OpenSSL's own
// command line (another reader of the same formats): keys openssl makes
// load here, signatures made here verify there, and every key file of
// another kind is refused with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "crypto/keyfile.h"
#include "crypto/p256_key.h"
#include "temp_dir.h"

using namespace authd;

namespace {

// Runs a shell command, returns its exit status and output.
int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(const uint8_t* p, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(k[p[i] >> 4]);
    out.push_back(k[p[i] & 15]);
  }
  return out;
}

std::string from_pem_error(const std::string& text) {
  try {
    P256PrivateKey::from_pem(text);
  } catch (const P256KeyError& e) {
    return e.what();
  }
  return "";
}

TEST(P256Key, OpensslVerifiesOurSignaturesAndReadsOurKeys) {
  TempDir dir;
  P256PrivateKey key = P256PrivateKey::generate();
  std::string pem = key.private_pem();
  ASSERT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << pem;
  write_file(dir.file("k.pem"), pem);
  write_file(dir.file("p.pem"), key.public_pem(), 0644);
  std::string out;
  ASSERT_EQ(run("openssl pkey -in " + dir.file("k.pem") + " -check -noout", &out), 0) << out;
  ASSERT_EQ(run("openssl pkey -in " + dir.file("k.pem") + " -pubout -out " + dir.file("p2.pem"), &out), 0) << out;
  EXPECT_EQ(read_file(dir.file("p2.pem")), key.public_pem());

  const std::string message = "a key message's signed bytes\x00\x01\xff";
  write_file(dir.file("m"), message);
  std::vector<uint8_t> sig = key.sign_der(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  write_file(dir.file("sig"), std::string(sig.begin(), sig.end()));
  ASSERT_EQ(
      run("openssl dgst -sha256 -verify " + dir.file("p.pem") + " -signature " + dir.file("sig") + " " + dir.file("m"),
          &out),
      0)
      << out;
  // One byte more and openssl refuses it: the check above can fail.
  write_file(dir.file("m"), message + "!");
  EXPECT_NE(
      run("openssl dgst -sha256 -verify " + dir.file("p.pem") + " -signature " + dir.file("sig") + " " + dir.file("m")),
      0);

  // The fingerprint is SHA-256 over the DER public key, as sha256sum says.
  ASSERT_EQ(run("openssl pkey -pubin -in " + dir.file("p.pem") + " -outform DER | sha256sum", &out), 0);
  EXPECT_EQ(out.substr(0, 16), key.fingerprint());
  std::vector<uint8_t> der = key.public_der();
  ASSERT_EQ(der.size(), 91u);
  std::array<uint8_t, 64> point = key.public_point();
  EXPECT_EQ(hex(der.data() + 27, 64), hex(point.data(), 64));
  EXPECT_EQ(der[26], 0x04);
}

TEST(P256Key, KeysOpensslMakesLoadAndSignaturesAreLowS) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir.file("k.pem"), &out), 0)
      << out;
  ASSERT_EQ(run("openssl pkey -in " + dir.file("k.pem") + " -pubout -out " + dir.file("p.pem"), &out), 0) << out;
  chmod(dir.file("k.pem").c_str(), 0600);
  P256PrivateKey key = P256PrivateKey::load_file(dir.file("k.pem"));
  P256PublicKey pub = P256PublicKey::load_file(dir.file("p.pem"));
  EXPECT_EQ(key.fingerprint(), pub.fingerprint());
  EXPECT_EQ(key.public_point(), pub.public_point());
  int high_before = 0;
  for (int i = 0; i < 64; ++i) {
    uint8_t m[2] = {static_cast<uint8_t>(i), 7};
    P256Signature sig = key.sign(m, sizeof m);
    EXPECT_TRUE(p256_is_low_s(sig.s)) << i;
    EXPECT_TRUE(pub.verify(m, sizeof m, sig)) << i;
    m[1] = 8;
    EXPECT_FALSE(pub.verify(m, sizeof m, sig)) << i;
    high_before += sig.s[0] >= 0x80;
  }
  EXPECT_EQ(high_before, 0);
}

TEST(P256Key, VerifyRefusesScalarsOutOfRange) {
  P256PrivateKey key = P256PrivateKey::generate();
  P256PublicKey pub = key.public_key();
  const uint8_t m[] = "x";
  P256Signature good = key.sign(m, 1);
  ASSERT_TRUE(pub.verify(m, 1, good));
  std::array<uint8_t, 32> zero{}, ones{};
  ones.fill(0xff);
  for (const auto& bad : {zero, kP256Order, ones}) {
    P256Signature a = good, b = good;
    a.r = bad;
    b.s = bad;
    EXPECT_FALSE(pub.verify(m, 1, a));
    EXPECT_FALSE(pub.verify(m, 1, b));
  }
  // Its high twin (r, n - s) is a valid signature; verify() takes it, and
  // p256_is_low_s tells it apart.
  P256Signature twin = good;
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = kP256Order[i] - good.s[i] - borrow;
    borrow = d < 0;
    twin.s[i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  EXPECT_TRUE(pub.verify(m, 1, twin));
  EXPECT_FALSE(p256_is_low_s(twin.s));
}

TEST(P256Key, OtherKindsOfKeyAreRefusedWithTheirReason) {
  TempDir dir;
  std::string out;
  EXPECT_NE(from_pem_error("cartwell-operator-private-v1\np 17\ng 3\nx 2\ny 9\n").find("earlier ElGamal kind"),
            std::string::npos);
  EXPECT_NE(from_pem_error("").find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_NE(from_pem_error("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), "");
  struct Other {
    const char* what;
    std::string command;
    const char* reason;
  };
  const Other others[] = {
      {"P-384", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384", "P-256"},
      {"RSA", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "P-256"},
      {"Ed25519", "openssl genpkey -algorithm ED25519", "P-256"},
      {"encrypted", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:x",
       "BEGIN PRIVATE KEY"},
  };
  for (const Other& o : others) {
    SCOPED_TRACE(o.what);
    ASSERT_EQ(run(o.command + " -out " + dir.file("o.pem"), &out), 0) << out;
    std::string error = from_pem_error(read_file(dir.file("o.pem")));
    EXPECT_NE(error.find(o.reason), std::string::npos) << error;
  }
  // A private key others can read is refused as every private key file is.
  P256PrivateKey key = P256PrivateKey::generate();
  write_file(dir.file("open.pem"), key.private_pem(), 0644);
  try {
    P256PrivateKey::load_file(dir.file("open.pem"));
    ADD_FAILURE() << "a 0644 private key loaded";
  } catch (const KeyFileError& e) {
    EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
  }
  // A point off the curve is not a key.
  std::array<uint8_t, 64> point = key.public_point();
  point[63] ^= 1;
  EXPECT_THROW(P256PublicKey::from_point(point), P256KeyError);
}

}  // namespace
