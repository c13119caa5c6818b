// Reading and writing key files: every refusal names its cause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "crypto/keyfile.h"
#include "temp_dir.h"

using namespace authd;

namespace {

// A consistent key small enough to check by hand: 4^3 = 64 = 2 * 23 + 18, so y is 18. In the
// files' hexadecimal, p reads 17 and y reads 12.
ElGamalKey small_key() {
  ElGamalKey k;
  k.p = 23;
  k.g = 4;
  k.x = 3;
  k.y = 18;
  return k;
}

// Writes the text as it is, without write_key_file, so that malformed files and wrong modes can be
// made.
void write_text(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The mode given to open is reduced by the umask: under 077 a wanted 0640 would become 0600, and
  // the case would no longer show a group-readable key. fchmod sets it exactly.
  fchmod(fd, mode);
  close(fd);
}

// Returns the refusal's text, or an empty string if the file was accepted. An empty string
// contains none of the expected phrases, so a file accepted by mistake fails the caller's check.
std::string error_of(const std::string& path, KeyKind kind) {
  try {
    read_key_file(path, kind);
  } catch (const KeyFileError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(AuthdKeyFile, RoundTripsEveryKind) {
  TempDir dir;
  for (KeyKind kind : {KeyKind::OperatorPublic, KeyKind::OperatorPrivate, KeyKind::EncryptionPrivate}) {
    // The kind's header serves as the file name, giving each kind its own path; with replacing
    // turned off, a shared path would be refused on the second turn.
    std::string path = dir.file(key_file_header(kind));
    write_key_file(path, small_key(), kind, false);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, key_kind_is_private(kind) ? 0600u : 0644u);
    ElGamalKey k = read_key_file(path, kind);
    EXPECT_EQ(k.p, 23);
    EXPECT_EQ(k.g, 4);
    EXPECT_EQ(k.y, 18);
    // A public file has no x line, so the secret exponent must read back as 0 even though the key
    // written had one.
    EXPECT_EQ(k.x, key_kind_is_private(kind) ? 3 : 0);
  }
  EXPECT_EQ(format_key_file(small_key(), KeyKind::OperatorPrivate),
            "cartwell-operator-private-v1\np 17\ng 4\nx 3\ny 12\n");
}

TEST(AuthdKeyFile, WriteRefusesToReplaceUnlessAsked) {
  TempDir dir;
  std::string path = dir.file("operator.key");
  write_key_file(path, small_key(), KeyKind::OperatorPrivate, false);
  // Only x changes, so that the two keys can be told apart on reading. It no longer fits y, as 4^5
  // mod 23 is 12.
  ElGamalKey other = small_key();
  other.x = 5;
  EXPECT_THROW(write_key_file(path, other, KeyKind::OperatorPrivate, false), KeyFileError);
  // The refused write must also leave the old file's contents untouched.
  EXPECT_EQ(read_key_file(path, KeyKind::OperatorPrivate).x, 3);
  write_key_file(path, other, KeyKind::OperatorPrivate, true);
  EXPECT_EQ(read_key_file(path, KeyKind::OperatorPrivate).x, 5);
}

// Each text departs from a good file in one respect. The private kinds' format cases use mode
// 0600, so the check on permissions does not hide the error meant.
TEST(AuthdKeyFile, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    mode_t mode;
    KeyKind kind;
    const char* expected;
  };
  const Case cases[] = {
      {"cartwell-operator-private-v1\np 17\ng 4\nx 3\ny 12\n", 0640, KeyKind::OperatorPrivate, "group or others"},
      {"cartwell-encryption-private-v1\np 17\ng 4\nx 3\ny 12\n", 0604, KeyKind::EncryptionPrivate, "group or others"},
      {"cartwell-operator-public-v1\np 17\ng 4\ny 12\n", 0600, KeyKind::OperatorPrivate, "first line"},
      {"cartwell-operator-private-v1\np 17\ng 4\ny 12\n", 0600, KeyKind::OperatorPrivate, "expected 5 lines"},
      {"cartwell-operator-private-v1\np 17\ng 4\nx 3\ny 12\nz 1\n", 0600, KeyKind::OperatorPrivate, "expected 5 lines"},
      {"cartwell-operator-private-v1\np 17\nx 3\ng 4\ny 12\n", 0600, KeyKind::OperatorPrivate, "line 3: expected 'g"},
      {"cartwell-operator-private-v1\np 1G\ng 4\nx 3\ny 12\n", 0600, KeyKind::OperatorPrivate, "line 2: 'p' is not lowercase"},
      {"cartwell-operator-private-v1\np 0x17\ng 4\nx 3\ny 12\n", 0600, KeyKind::OperatorPrivate, "line 2"},
      {"cartwell-operator-private-v1\np \ng 4\nx 3\ny 12\n", 0600, KeyKind::OperatorPrivate, "line 2"},
      {"cartwell-operator-public-v1\np AB\ng 4\ny 12\n", 0644, KeyKind::OperatorPublic, "not lowercase"},
      {"", 0600, KeyKind::OperatorPublic, "first line"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // n is raised here, so the case numbers in failure messages count from one.
    std::string path = dir.file("k" + std::to_string(n++));
    write_text(path, c.text, c.mode);
    std::string err = error_of(path, c.kind);
    EXPECT_NE(err.find(c.expected), std::string::npos) << "case " << n << ": " << err;
    // Besides the cause, the message must name the file.
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
}

// The directory case needs a check of its own, since opening a directory for reading succeeds on
// Linux.
TEST(AuthdKeyFile, MissingFileAndDirectoryAreRefused) {
  TempDir dir;
  EXPECT_NE(error_of(dir.file("absent"), KeyKind::OperatorPublic).find("No such file"), std::string::npos);
  EXPECT_NE(error_of(dir.path(), KeyKind::OperatorPublic).find("not a regular file"), std::string::npos);
}

TEST(AuthdKeyFile, UnreadableFileIsRefused) {
  TempDir dir;
  std::string path = dir.file("locked.pub");
  // Mode 0000 does not hinder the helper, whose descriptor was opened for writing before the mode
  // was applied.
  write_text(path, "cartwell-operator-public-v1\np 17\ng 4\ny 12\n", 0000);
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  EXPECT_NE(error_of(path, KeyKind::OperatorPublic).find("Permission denied"), std::string::npos);
}

// The packaged service's keys are root's, shared read-only with its group
// (root:cartwell-authd 0640): accepted. Root's own group, or any write or
// other bit, is not.
TEST(AuthdKeyFile, RootsKeySharedReadOnlyWithAGroupOfItsOwnIsAccepted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and another group";
  TempDir dir;
  std::string path = dir.file("shared.key");
  write_text(path, "cartwell-operator-private-v1\np 17\ng 4\nx 3\ny 12\n", 0640);
  const gid_t nogroup = 65534;
  ASSERT_EQ(chown(path.c_str(), 0, nogroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(read_key_file(path, KeyKind::OperatorPrivate).x, 3);
  for (mode_t refused : {0660, 0644, 0650}) {
    ASSERT_EQ(chmod(path.c_str(), refused), 0);
    EXPECT_NE(error_of(path, KeyKind::OperatorPrivate).find("group or others"), std::string::npos)
        << std::oct << refused;
  }
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  EXPECT_NE(error_of(path, KeyKind::OperatorPrivate).find("group or others"), std::string::npos);
}
