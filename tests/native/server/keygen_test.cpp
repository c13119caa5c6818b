// The real keygen command, checked with GMP as the oracle.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "crypto/keyfile.h"
#include "crypto/p256_key.h"
#include "process.h"
#include "temp_dir.h"

using namespace authd;

namespace {

// The mask keeps the setuid, setgid and sticky bits as well, so comparing with 0600 also shows
// that none of them is set.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts 16-bit digits, rounding up: 497 to 512 bits give 32 digits, 496 bits give 31.
size_t digits16(const mpz_class& v) { return (mpz_sizeinbase(v.get_mpz_t(), 2) + 15) / 16; }

// Checks that p is a safe prime of exactly the wanted size, that g generates the subgroup of order
// q = (p - 1) / 2, and that y = g^x mod p.
void expect_sound(const ElGamalKey& k, unsigned bits) {
  mpz_class q = (k.p - 1) / 2, r;
  EXPECT_EQ(mpz_sizeinbase(k.p.get_mpz_t(), 2), bits);
  // GMP returns 0 for a composite number and 1 or 2 for a probable or certain prime, hence the
  // comparison with 0.
  EXPECT_GT(mpz_probab_prime_p(k.p.get_mpz_t(), 40), 0);
  EXPECT_GT(mpz_probab_prime_p(q.get_mpz_t(), 40), 0);
  // As q is prime, g^q = 1 leaves only 1 or q as the order of g; excluding g = 1 below settles it
  // as q.
  mpz_powm(r.get_mpz_t(), k.g.get_mpz_t(), q.get_mpz_t(), k.p.get_mpz_t());
  EXPECT_EQ(r, 1) << "g must lie in the subgroup of order q";
  EXPECT_NE(k.g, 1);
  mpz_powm(r.get_mpz_t(), k.g.get_mpz_t(), k.x.get_mpz_t(), k.p.get_mpz_t());
  EXPECT_EQ(r, k.y);
  // g and y must take as many 16-bit digits as p, which a random value with enough leading zero
  // bits would not.
  EXPECT_EQ(digits16(k.g), digits16(k.p));
  EXPECT_EQ(digits16(k.y), digits16(k.p));
}

}  // namespace

TEST(AuthdKeygen, WritesSoundKeysWithOwnerOnlyPrivateFiles) {
  TempDir dir;
  auto r = run_process({authd_path(), "keygen", "--out", dir.path(), "--encryption-bits", "1024"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(dir.file("operator.key")), 0600u);
  EXPECT_EQ(mode_of(dir.file("encryption.key")), 0600u);
  EXPECT_EQ(mode_of(dir.file("operator.pub")), 0644u);

  ElGamalKey op = read_key_file(dir.file("operator.key"), KeyKind::OperatorPrivate);
  expect_sound(op, 512);
  // The public file must hold the same p, g and y as the private one, or signatures made with one
  // would not check against the other.
  ElGamalKey pub = read_key_file(dir.file("operator.pub"), KeyKind::OperatorPublic);
  EXPECT_EQ(pub.p, op.p);
  EXPECT_EQ(pub.g, op.g);
  EXPECT_EQ(pub.y, op.y);

  ElGamalKey enc = read_key_file(dir.file("encryption.key"), KeyKind::EncryptionPrivate);
  expect_sound(enc, 1024);
  EXPECT_GE(mpz_sizeinbase(enc.x.get_mpz_t(), 2), 256u);
  // The two key pairs must not share a modulus.
  EXPECT_NE(enc.p, op.p);
}

TEST(AuthdKeygen, OnlyFlagsWriteOneKeyAndExistingKeysAreKept) {
  TempDir dir;
  auto r = run_process({authd_path(), "keygen", "--operator-only", "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A stream on a file that does not exist is not good, which shows that no encryption key was
  // written.
  EXPECT_FALSE(std::ifstream(dir.file("encryption.key")).good());
  std::stringstream before;
  before << std::ifstream(dir.file("operator.key")).rdbuf();

  // The same command again must fail with 1 and leave the key byte for byte as it was.
  r = run_process({authd_path(), "keygen", "--operator-only", "--out", dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  std::stringstream after;
  after << std::ifstream(dir.file("operator.key")).rdbuf();
  EXPECT_EQ(before.str(), after.str());

  // An operator key already in the folder does not stop the other kind from being added.
  r = run_process({authd_path(), "keygen", "--encryption-only", "--encryption-bits", "1024",
                   "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_sound(read_key_file(dir.file("encryption.key"), KeyKind::EncryptionPrivate), 1024);
}

TEST(AuthdKeygen, Operator2OnlyAddsTheVersion2PairToAnOlderFolder) {
  TempDir dir;
  auto r = run_process({authd_path(), "keygen", "--encryption-bits", "1024", "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A folder as keygen made it before version 2: no operator2 pair.
  ASSERT_EQ(std::remove(dir.file("operator2.key").c_str()), 0);
  ASSERT_EQ(std::remove(dir.file("operator2.pub").c_str()), 0);
  auto contents = [&](const char* name) {
    std::stringstream s;
    s << std::ifstream(dir.file(name)).rdbuf();
    return s.str();
  };
  const std::string op = contents("operator.key"), enc = contents("encryption.key");

  r = run_process({authd_path(), "keygen", "--operator2-only", "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("operator2 key fingerprint"), std::string::npos) << r.out;
  P256PrivateKey op2 = P256PrivateKey::load_file(dir.file("operator2.key"));
  EXPECT_NE(r.out.find("operator2 key fingerprint " + op2.fingerprint()), std::string::npos) << r.out;
  EXPECT_EQ(P256PublicKey::load_file(dir.file("operator2.pub")).public_point(), op2.public_point());
  EXPECT_EQ(contents("operator.key"), op);
  EXPECT_EQ(contents("encryption.key"), enc);

  const std::string op2_text = contents("operator2.key");
  r = run_process({authd_path(), "keygen", "--operator2-only", "--out", dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(contents("operator2.key"), op2_text);

  r = run_process({authd_path(), "keygen", "--operator2-only", "--operator-only", "--out", dir.path()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
}

// The receipt pair: with every full set of keys, alone with --receipt-only
// (a folder made before receipts), never replaced without --force.
TEST(AuthdKeygen, ReceiptPairComesWithTheKeysOrAloneAndIsNeverReplaced) {
  TempDir dir;
  auto r = run_process({authd_path(), "keygen", "--encryption-bits", "1024", "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(dir.file("receipt.key")), 0600u);
  EXPECT_EQ(mode_of(dir.file("receipt.pub")), 0644u);
  P256PrivateKey key = P256PrivateKey::load_file(dir.file("receipt.key"));
  EXPECT_NE(r.out.find("receipt key fingerprint " + key.fingerprint() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(P256PublicKey::load_file(dir.file("receipt.pub")).public_point(), key.public_point());
  // openssl reads both halves as its own formats.
  EXPECT_EQ(run_process({"/usr/bin/openssl", "pkey", "-in", dir.file("receipt.key"), "-noout"}).exit_code, 0);
  EXPECT_EQ(run_process({"/usr/bin/openssl", "pkey", "-pubin", "-in", dir.file("receipt.pub"), "-noout"}).exit_code, 0);

  const std::string before = key.fingerprint();
  r = run_process({authd_path(), "keygen", "--receipt-only", "--out", dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  // A full keygen into the folder is refused before it makes anything.
  TempDir other;
  ASSERT_EQ(run_process({authd_path(), "keygen", "--receipt-only", "--out", other.path()}).exit_code, 0);
  r = run_process({authd_path(), "keygen", "--encryption-bits", "1024", "--out", other.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(std::ifstream(other.file("operator.key")).good()) << "nothing half made";
  ASSERT_EQ(std::remove(dir.file("receipt.key").c_str()), 0);
  ASSERT_EQ(std::remove(dir.file("receipt.pub").c_str()), 0);
  r = run_process({authd_path(), "keygen", "--receipt-only", "--out", dir.path()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(P256PrivateKey::load_file(dir.file("receipt.key")).fingerprint(), before);
  r = run_process({authd_path(), "keygen", "--receipt-only", "--operator-only", "--out", dir.path()});
  EXPECT_EQ(r.exit_code, 2) << r.err;
}

// Each case must exit with 2 and say something on standard error. The sizes 1023 and 2721 lie one
// step outside the range of 1024 to 2720.
TEST(AuthdKeygen, RejectsBadArguments) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"--operator-only", "--encryption-only"},
      {"--encryption-bits", "12"},
      // The component refuses keys below 1024 bits; none is made.
      {"--encryption-bits", "512"},
      {"--encryption-bits", "1023"},
      {"--encryption-bits", "2721"},
      {"--encryption-bits", "abc"},
      {"--encryption-bits", "99999"},
      {"--bogus"},
      {"--out"},
      {"extra"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {authd_path(), "keygen", "--out", dir.file("k")};
    // Drops the default "--out" and its path, so the flag added next stands last on the command
    // line with no value after it.
    if (c[0] == "--out") argv.resize(2);
    argv.insert(argv.end(), c.begin(), c.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_code, 2) << c[0];
    EXPECT_FALSE(r.err.empty()) << c[0];
  }
}
