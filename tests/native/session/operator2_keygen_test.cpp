// The real keygen's second operator pair, checked with openssl as the
// oracle: a P-256 pair in PKCS#8 and SubjectPublicKeyInfo PEM, file modes,
// and the fingerprint it prints.
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "wire_oracle.h"

using namespace oracle;

namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int status;
  std::string out;
};

CommandRun Command(const std::string& command) {
  CommandRun r{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
  r.status = pclose(pipe);
  return r;
}

class Operator2Keygen : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cartwell-operator2-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Keygen(const std::string& args) { return std::string(CARTWELL_AUTHD) + " keygen --out " + dir_ + " " + args; }
  std::string File(const char* name) const { return dir_ + "/" + name; }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  std::string dir_;
};

std::string FingerprintIn(const std::string& text, const std::string& label) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(label + " ([0-9a-f]{16})\\b")) ? m[1].str() : "";
}

TEST_F(Operator2Keygen, OperatorOnlyMakesBothPairsTheSecondOnP256) {
  CommandRun r = Command(Keygen("--operator-only"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Mode(File("operator2.key")), 0600u);
  EXPECT_EQ(Mode(File("operator2.pub")), 0644u);
  EXPECT_TRUE(fs::exists(File("operator.key")) && fs::exists(File("operator.pub")));
  EXPECT_FALSE(fs::exists(File("encryption.key")));

  // openssl reads both as they are: PKCS#8 and SubjectPublicKeyInfo PEM,
  // a consistent pair on P-256.
  EXPECT_EQ(Command("head -1 " + File("operator2.key")).out, "-----BEGIN PRIVATE KEY-----\n");
  EXPECT_EQ(Command("head -1 " + File("operator2.pub")).out, "-----BEGIN PUBLIC KEY-----\n");
  CommandRun text = Command("openssl pkey -in " + File("operator2.key") + " -check -noout -text");
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_NE(text.out.find("prime256v1"), std::string::npos) << text.out;
  EXPECT_EQ(Command("openssl pkey -in " + File("operator2.key") + " -pubout").out,
            Command("cat " + File("operator2.pub")).out);
  EXPECT_TRUE(ReadP256PrivateKey(File("operator2.key")) != nullptr);

  std::optional<ElGamalKey> first = ReadPrivateKey(File("operator.key"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(mpz_sizeinbase(first->p.get_mpz_t(), 2), 512u) << "the first pair stays as it was";

  // The fingerprint: SHA-256 over the DER public key, as sha256sum says.
  const std::string printed = FingerprintIn(r.out, "operator2 key fingerprint");
  ASSERT_FALSE(printed.empty()) << r.out;
  CommandRun der = Command("openssl pkey -pubin -in " + File("operator2.pub") + " -outform DER | sha256sum");
  EXPECT_EQ(der.out.substr(0, 16), printed);
  CommandRun fp = Command(std::string(CARTWELL_AUTHD) + " fingerprint " + File("operator2.pub"));
  EXPECT_EQ(fp.out, printed + "\n");
  fp = Command(std::string(CARTWELL_AUTHD) + " fingerprint " + File("operator2.key"));
  EXPECT_EQ(fp.out, printed + "\n");
  EXPECT_NE(FingerprintIn(r.out, "operator key fingerprint"), printed);
}

TEST_F(Operator2Keygen, DefaultMakesItAndEncryptionOnlyDoesNot) {
  CommandRun r = Command(Keygen("--encryption-bits 1024"));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"operator.key", "operator.pub", "operator2.key", "operator2.pub", "encryption.key"})
    EXPECT_TRUE(fs::exists(File(f))) << f;
  fs::remove_all(dir_);
  r = Command(Keygen("--encryption-only --encryption-bits 1024"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(File("operator2.key")));
  EXPECT_FALSE(fs::exists(File("operator2.pub")));
}

// Nothing is half made: an existing second pair refuses before the first is
// written, and is left as it was.
TEST_F(Operator2Keygen, AnExistingSecondPairIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(Command(Keygen("--operator-only")).status, 0);
  fs::remove(File("operator.key"));
  fs::remove(File("operator.pub"));
  const std::string before = Command("cat " + File("operator2.key")).out;
  CommandRun r = Command(Keygen("--operator-only"));
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("operator2.key"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(File("operator.key")));
  EXPECT_EQ(Command("cat " + File("operator2.key")).out, before);
}

}  // namespace
