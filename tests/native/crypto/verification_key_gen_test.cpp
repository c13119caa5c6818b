// The build step that turns operator.pub into the key table: exact tables
// for a good file, a clear failure for every malformed one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// status is what pclose returns, a wait status and not a plain exit code, so the tests only
// compare it with 0. It stays -1 when the command could not be started.
struct ScriptRun {
  int status;
  std::string output;
};

// Files of this process only: ctest runs the cases side by side.
std::string temp_path(const char* name) {
  // The names differ between processes but not within one, so the cases of one process reuse the
  // same key.pub, and each call of generate overwrites it.
  return testing::TempDir() + "cw_vk_" + std::to_string(getpid()) + "_" + name;
}

// Runs the CMake script on pub_text and collects what it prints. Any earlier output file is
// deleted first, so a file found at `out` afterwards was made by this run; the tests for refused
// input depend on that.
ScriptRun generate(const std::string& pub_text, const std::string& out, bool second = false) {
  const std::string pub = temp_path("key.pub");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script reads it.
  std::ofstream(pub) << pub_text;
  std::remove(out.c_str());
  // CMake wants the -D definitions before -P, or the script does not see them. The single quotes
  // keep paths with spaces whole, and 2>&1 is needed because popen reads only standard output
  // while CMake reports errors on standard error.
  const std::string cmd = std::string("'") + CW_CMAKE_COMMAND + "' -DPUBKEY='" + pub + "' -DOUTPUT='" +
                          out + "'" + (second ? " -DSECOND=ON" : "") + " -P '" + CW_VERIFY_KEY_SCRIPT + "' 2>&1";
  ScriptRun run{-1, ""};
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) run.output += buf;
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it.
  run.status = pclose(f);
  return run;
}

// Numbers of 32 digits (128 for the second key); digit i is 0x1000 + i for
// p, 0x0010 + i for g (so its top hex digits are zero, as a key's g or y may
// have), 0x8000 + i for y.
std::string number(int base, int digits = 32) {
  std::string hex;
  char d[5];
  // Counts down because the file has the highest digit first: number(0x1000) starts 101f101e and
  // ends 10011000. The generated tables run the other way.
  for (int i = digits - 1; i >= 0; --i) {
    // Four characters and the terminator fill d exactly, so base + i has to stay at or below
    // 0xffff.
    std::snprintf(d, sizeof d, "%04x", base + i);
    hex += d;
  }
  return hex;
}

// The text with its hex letters in upper case.
std::string upper_hex(std::string text) {
  for (char& ch : text) {
    // Only a to f change, so the line names p, g and y stay in lower case and the digits alone
    // make the line malformed.
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// kGood is built from kHeader at start-up; within one source file such constants are initialized
// in order of definition, so kHeader has to stay first.
const std::string kHeader = "cartwell-operator-public-v1\n";
const std::string kGood = kHeader + "p " + number(0x1000) + "\ng " + number(0x0010) + "\ny " +
                          number(0x8000) + "\n";

// Looks at both ends of the tables, which shows the order and the length together: the last of 32
// digits of p is 0x1000 + 31 = 0x101f, and of g 0x0010 + 31 = 0x002f.
TEST(CryptoVerificationKeyGen, GoodFileGivesTablesLowestDigitFirst) {
  const std::string out = temp_path("table.cpp");
  const ScriptRun run = generate(kGood, out);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("kVerifyP[32] = {0x1000, 0x1001, 0x1002,"), std::string::npos);
  EXPECT_NE(text.str().find("0x101e, 0x101f};"), std::string::npos);
  EXPECT_NE(text.str().find("kVerifyG[32] = {0x0010,"), std::string::npos);
  EXPECT_NE(text.str().find("0x002e, 0x002f};"), std::string::npos);
  EXPECT_NE(text.str().find("kVerifyY[32] = {0x8000,"), std::string::npos);
  std::remove(out.c_str());
}

TEST(CryptoVerificationKeyGen, MalformedFilesFailTheBuildWithAReason) {
  const std::string p = "p " + number(0x1000) + "\n", g = "g " + number(0x2000) + "\n",
                    y = "y " + number(0x8000) + "\n";
  // Each entry spoils one thing and names a piece of the message it must cause. The short number
  // swaps four leading hex digits for two, leaving 126 of 128, and the long one has 129.
  struct { const char* what; std::string text; const char* reason; } cases[] = {
      {"empty", "", "empty file"},
      {"wrong header", "cartwell-operator-private-v1\n" + p + g + y, "first line"},
      {"missing y", kHeader + p + g, "no 'y' line"},
      {"twice", kHeader + p + p + g + y, "'p' appears twice"},
      {"short number", kHeader + "p 00" + number(0x1000).substr(4) + "\n" + g + y, "512-bit"},
      {"long number", kHeader + "p 1" + number(0x1000) + "\n" + g + y, "512-bit"},
      {"upper case", kHeader + upper_hex("p " + number(0xABC0) + "\n" + g + y), "malformed line"},
      {"junk", kHeader + p + g + y + "q 12\n", "malformed line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = temp_path("bad.cpp");
    const ScriptRun run = generate(c.text, out);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    // A failed run must leave no table behind, or a later build step could compile it.
    EXPECT_FALSE(std::ifstream(out).good());
  }
  std::remove(temp_path("key.pub").c_str());
}

// 128 digits of 16 bits make 2048 bits, and the last digit of p is 0x1000 + 127 = 0x107f.
TEST(CryptoVerificationKeyGen, SecondKeyGivesTablesOf128DigitsUnderItsOwnNames) {
  const std::string out = temp_path("table2.cpp");
  const std::string good = kHeader + "p " + number(0x1000, 128) + "\ng " + number(0x0010, 128) + "\ny " +
                           number(0x8000, 128) + "\n";
  const ScriptRun run = generate(good, out, true);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("kVerify2P[128] = {0x1000, 0x1001,"), std::string::npos);
  EXPECT_NE(text.str().find("0x107e, 0x107f};"), std::string::npos);
  EXPECT_NE(text.str().find("kVerify2G[128] = {0x0010,"), std::string::npos);
  EXPECT_NE(text.str().find("kVerify2Y[128] = {0x8000,"), std::string::npos);
  EXPECT_NE(text.str().find("void load_verification_key_2()"), std::string::npos);
  EXPECT_NE(text.str().find("kOperatorKeyFingerprint2[]"), std::string::npos);
  // The search text includes the parentheses, so load_verification_key_2() does not match it.
  EXPECT_EQ(text.str().find("load_verification_key()"), std::string::npos) << "the first key's names are the first table's";
  std::remove(out.c_str());
}

// Both files are well formed and only their size is wrong for the chosen table. The message names
// the size that the table wants, not the one it was given.
TEST(CryptoVerificationKeyGen, EachTableRefusesTheOtherKeysSize) {
  const std::string small = kGood;
  const std::string big = kHeader + "p " + number(0x1000, 128) + "\ng " + number(0x0010, 128) + "\ny " +
                          number(0x8000, 128) + "\n";
  const std::string out = temp_path("wrong.cpp");
  ScriptRun run = generate(small, out, true);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("2048-bit"), std::string::npos) << run.output;
  EXPECT_FALSE(std::ifstream(out).good());
  run = generate(big, out, false);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("512-bit"), std::string::npos) << run.output;
  EXPECT_FALSE(std::ifstream(out).good());
  std::remove(temp_path("key.pub").c_str());
}

}  // namespace
