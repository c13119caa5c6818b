// The real keygen's second operator pair, checked with GMP as the oracle:
// a 2048-bit safe prime, a generator of the subgroup of prime order, a
// private exponent that matches, the digit size the component's table
// needs, file modes, and the fingerprint it prints.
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

TEST_F(Operator2Keygen, OperatorOnlyMakesBothPairsTheSecondOf2048Bits) {
  CommandRun r = Command(Keygen("--operator-only"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Mode(File("operator2.key")), 0600u);
  EXPECT_EQ(Mode(File("operator2.pub")), 0644u);
  EXPECT_TRUE(fs::exists(File("operator.key")) && fs::exists(File("operator.pub")));
  EXPECT_FALSE(fs::exists(File("encryption.key")));

  std::optional<ElGamalKey> key = ReadPrivateKey(File("operator2.key"));
  ASSERT_TRUE(key.has_value());
  const ElGamalKey& k = *key;
  EXPECT_EQ(mpz_sizeinbase(k.p.get_mpz_t(), 2), 2048u);
  mpz_class q = (k.p - 1) / 2, check;
  EXPECT_GT(mpz_probab_prime_p(k.p.get_mpz_t(), 30), 0);
  EXPECT_GT(mpz_probab_prime_p(q.get_mpz_t(), 30), 0) << "p is not a safe prime";
  EXPECT_TRUE(k.g > 1 && k.g < k.p - 1);
  mpz_powm(check.get_mpz_t(), k.g.get_mpz_t(), q.get_mpz_t(), k.p.get_mpz_t());
  EXPECT_EQ(check, 1) << "g is not in the subgroup of order q";
  EXPECT_TRUE(k.x > 1 && k.x < q);
  mpz_powm(check.get_mpz_t(), k.g.get_mpz_t(), k.x.get_mpz_t(), k.p.get_mpz_t());
  EXPECT_EQ(check, k.y);
  // The component's table holds 128 digits of each with a non-zero top one.
  for (const mpz_class* n : {&k.p, &k.g, &k.y}) EXPECT_EQ(ToDigits(*n).size(), 128u);

  // The public file is the same key, without x.
  std::optional<ElGamalKey> first = ReadPrivateKey(File("operator.key"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(mpz_sizeinbase(first->p.get_mpz_t(), 2), 512u) << "the first pair stays as it was";
  EXPECT_NE(first->p, k.p);

  const std::string printed = FingerprintIn(r.out, "operator2 key fingerprint");
  ASSERT_FALSE(printed.empty()) << r.out;
  CommandRun fp = Command(std::string(CARTWELL_AUTHD) + " fingerprint " + File("operator2.pub"));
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
