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

ScriptRun generate(const std::string& pub_text, const std::string& out) {
  const std::string pub = temp_path("key.pub");
  std::ofstream(pub) << pub_text;
  std::remove(out.c_str());
  const std::string cmd = std::string("'") + CW_CMAKE_COMMAND + "' -DPUBKEY='" + pub + "' -DOUTPUT='" + out + "' -P '" +
                          CW_VERIFY_KEY_SCRIPT + "' 2>&1";
  ScriptRun run{-1, ""};
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) run.output += buf;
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

// The second key's table is made from a P-256 SubjectPublicKeyInfo PEM by
// cmake/p256_public_key.cmake.
ScriptRun run_command(const std::string& cmd) {
  ScriptRun run{-1, ""};
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (f == nullptr) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) run.output += buf;
  run.status = pclose(f);
  return run;
}

// CMake wraps its messages at a width, wherever the path puts the words:
// the output comes back on one line, each run of spaces and newlines one
// space.
ScriptRun generate_p256(const std::string& pub, const std::string& out) {
  std::remove(out.c_str());
  ScriptRun run = run_command(std::string("'") + CW_CMAKE_COMMAND + "' -DPUBKEY='" + pub + "' -DOUTPUT='" + out +
                              "' -DSYMBOL=kTestPoint -DOPENSSL=openssl -P '" + CW_P256_KEY_SCRIPT + "'");
  std::string flat;
  for (char c : run.output) {
    const bool space = c == ' ' || c == '\n';
    if (!space || flat.empty() || flat.back() != ' ') flat += space ? ' ' : c;
  }
  run.output = flat;
  return run;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CryptoVerificationKeyGen, SecondKeyGivesThePointAndFingerprintOfAP256Key) {
  const std::string key = temp_path("p256.key"), pub = temp_path("p256.pub"), out = temp_path("table2.cpp");
  ASSERT_EQ(run_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key + "'").status, 0);
  ASSERT_EQ(run_command("openssl pkey -in '" + key + "' -pubout -out '" + pub + "'").status, 0);
  const ScriptRun run = generate_p256(pub, out);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = read_text(out);
  // The point as openssl prints the DER key, two hex digits a byte.
  ScriptRun der = run_command("openssl pkey -pubin -in '" + pub + "' -outform DER | od -An -v -tx1");
  std::string hex;
  for (char c : der.output)
    if (c != ' ' && c != '\n') hex += c;
  ASSERT_EQ(hex.size(), 182u) << der.output;
  std::string listed;
  for (size_t i = 54; i < hex.size(); i += 2) listed += (listed.empty() ? "0x" : ", 0x") + hex.substr(i, 2);
  EXPECT_NE(text.find("extern const unsigned char kTestPoint[64] = {" + listed + "};"), std::string::npos) << text;
  ScriptRun sum = run_command("openssl pkey -pubin -in '" + pub + "' -outform DER | sha256sum");
  EXPECT_NE(text.find("extern const char kTestPointFingerprint[] = \"" + sum.output.substr(0, 16) + "\";"),
            std::string::npos)
      << text;
  for (const std::string& f : {key, pub, out}) std::remove(f.c_str());
}

TEST(CryptoVerificationKeyGen, SecondKeyRefusesAPointOffTheCurveAndOtherKeys) {
  const std::string key = temp_path("other.key"), pub = temp_path("other.pub"), out = temp_path("wrong.cpp");
  ASSERT_EQ(run_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key + "'").status, 0);
  // The same key with its point's last byte changed: no longer on the curve.
  ASSERT_EQ(
      run_command("openssl pkey -in '" + key + "' -pubout -outform DER | od -An -v -tx1 > '" + pub + ".hex'").status,
      0);
  std::string hex;
  for (char c : read_text(pub + ".hex"))
    if (c != ' ' && c != '\n') hex += c;
  ASSERT_EQ(hex.size(), 182u);
  hex[181] = hex[181] == '0' ? '1' : '0';
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::ofstream(pub + ".der", std::ios::binary) << bytes;
  ASSERT_EQ(run_command("(echo '-----BEGIN PUBLIC KEY-----'; base64 -w 64 '" + pub +
                        ".der'; echo '-----END PUBLIC KEY-----') > '" + pub + "'")
                .status,
            0);
  ScriptRun run = generate_p256(pub, out);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("on the curve"), std::string::npos) << run.output;
  EXPECT_FALSE(std::ifstream(out).good());

  // A key of the earlier kind, another curve, and no file at all.
  std::ofstream(pub) << kGood;
  run = generate_p256(pub, out);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("earlier ElGamal kind"), std::string::npos) << run.output;
  ASSERT_EQ(run_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 | openssl pkey -pubout -out '" +
                        pub + "'")
                .status,
            0);
  run = generate_p256(pub, out);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("P-256"), std::string::npos) << run.output;
  run = generate_p256(temp_path("absent.pub"), out);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("file not found"), std::string::npos) << run.output;
  EXPECT_FALSE(std::ifstream(out).good());
  // The first key's step refuses a P-256 file.
  run = generate(read_text(key), out);
  EXPECT_NE(run.status, 0);
  EXPECT_FALSE(std::ifstream(out).good());
  for (const std::string& f : {key, pub, pub + ".hex", pub + ".der"}) std::remove(f.c_str());
}

}  // namespace
