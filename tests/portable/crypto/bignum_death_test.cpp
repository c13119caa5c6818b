// Violated preconditions end the process with status 1 and exactly one
// short text on standard error, unless a program installs a handler of its
// own: the component's throws, prints nothing and the process goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "bn_hex.h"
#include "modarith.h"

namespace {

bignum full_width() {  // 65536^512 - 1
  bignum x;
  for (uint16_t& d : x.digits) d = 0xffff;
  x.count = kBignumDigits;
  return x;
}

void sub(const char* a, const char* b) {
  const bignum x = bn_from_hex(a), y = bn_from_hex(b);
  bignum out;
  bn_sub(&x, &y, &out);
}

void sub_from(const char* a, const char* b) {
  bignum x = bn_from_hex(a);
  const bignum y = bn_from_hex(b);
  bn_sub_from(&x, &y);
}

struct FatalCase {
  const char* name;
  std::function<void()> run;
  const char* text;  // regex for all of standard error
};

const FatalCase kFatal[] = {
    {"set_int negative", [] { bignum x; bn_set_int(-1, &x); }, "^negative$"},
    {"to_int of three digits", [] { const bignum x = bn_from_hex("100000000"); bn_to_int(&x); },
     "^bignum too big$"},
    {"top bits of a zero top digit",
     [] { bignum x{}; x.count = 2; x.digits[0] = 5; bn_top_bits(&x); }, "^nsb bug$"},
    {"shift past 512 digits", [] { bignum x = bn_from_hex("1"); bn_shift_left(&x, 16 * kBignumDigits); },
     "^overflow$"},
    {"add carrying out of 512 digits",
     [] { bignum a = full_width(); const bignum one = bn_from_hex("1"); bn_add(&a, &one); }, "^overflow$"},
    {"mul past 512 digits",
     [] { const bignum a = full_width(), b = bn_from_hex("2"); bignum out; bn_mul(&a, &b, &out); },
     "^overflow$"},
    {"mul_digit at an offset past 512 digits",
     [] { const bignum x = bn_from_hex("3"); bignum out; bn_mul_digit(&x, 2, INT32_MAX, &out); },
     "^overflow$"},
    {"sub with fewer digits", [] { sub("1", "10000"); }, "^signed minus2$"},
    {"sub going negative", [] { sub("1", "2"); }, "^signed minus1$"},
    {"sub_from with fewer digits", [] { sub_from("1", "10000"); }, "^signed minus$"},
    {"sub_from going negative", [] { sub_from("1", "2"); }, "^signed minus$"},
    {"divide by zero",
     [] { const bignum a = bn_from_hex("5"), z = bn_from_hex("0"); bignum q, r; bn_divide(&a, &z, &q, &r); },
     "^divide by zero$"},
    {"two-digit modulus", [] { const bignum m = bn_from_hex("ffffffff"); modmult_init(&m); },
     "^bad modulo in modmult$"},
    {"modulus of 256 digits",
     [] {
       bignum m = bn_from_hex("1");
       bn_shift_left(&m, 16 * 255);
       modmult_init(&m);
       const bignum a = bn_from_hex("3");
       bignum out;
       modmult(&a, &a, &out);
     },
     "^\\?$"},
    {"product a multiple of the modulus",
     [] {
       const bignum m = bn_from_hex("6000000000000"), a = bn_from_hex("200000000"), b = bn_from_hex("30000");
       modmult_init(&m);
       bignum out;
       modmult(&a, &b, &out);
     },
     "^zero bug in modmult$"},
};

TEST(CryptoBignumDeath, FatalTextsAndExitStatus) {
  for (const FatalCase& c : kFatal) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(1), c.text);
  }
}

// The handler is the process's: each test puts back what it found.
class MisuseHandler {
 public:
  explicit MisuseHandler(bn_misuse_handler handler) : previous_(bn_set_misuse_handler(handler)) {}
  ~MisuseHandler() { bn_set_misuse_handler(previous_); }

 private:
  bn_misuse_handler previous_;
};

TEST(CryptoBignumMisuse, TheThrowingHandlerTurnsEveryFatalCaseIntoAnExceptionAndPrintsNothing) {
  MisuseHandler throwing(bn_throw_misuse);
  for (const FatalCase& c : kFatal) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string text = "(nothing thrown)";
    try {
      c.run();
    } catch (const CBignumMisuse& e) {
      text = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(text, std::regex(c.text))) << text;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
}

void returns_anyway(const char*, const bignum*, const bignum*) {}

TEST(CryptoBignumMisuse, AHandlerThatReturnsStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        bn_set_misuse_handler(returns_anyway);
        sub("1", "2");
      },
      testing::ExitedWithCode(1), "^signed minus1$");
}

TEST(CryptoBignumMisuse, NullPutsTheDefaultBack) {
  MisuseHandler throwing(bn_throw_misuse);
  EXPECT_EQ(bn_set_misuse_handler(nullptr), &bn_throw_misuse);
  EXPECT_EXIT(sub_from("1", "10000"), testing::ExitedWithCode(1), "^signed minus$");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);  // text mode: a Windows child writes CR LF
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of a dying child, sent to a file the parent reads after.
void expect_stdout_before_death(const std::function<void()>& run, const char* text,
                                const std::string& want) {
  // In the test's working directory (its build tree): the same path in the
  // parent and in the child, which on Windows is a new process, and one per
  // build, so parallel builds do not share it.
  const std::string path = std::string(testing::UnitTest::GetInstance()->original_working_dir()) +
                           "/cw_crypto_death_stdout.txt";
  std::remove(path.c_str());
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        run();
      },
      testing::ExitedWithCode(1), text);
  EXPECT_EQ(read_file(path), want);
  std::remove(path.c_str());
}

TEST(CryptoBignumDeath, NegativeSubtractionPrintsItsOperandsFirst) {
  expect_stdout_before_death([] { sub("1", "2"); }, "^signed minus1$", "n1: 1 \nn2: 2 \n");
  // In place, the first operand is shown as the subtraction left it.
  expect_stdout_before_death([] { sub_from("1", "2"); }, "^signed minus$", "n1: ffff \nn2: 2 \n");
  expect_stdout_before_death([] { sub_from("1", "10000"); }, "^signed minus$", "");
}

}  // namespace
