#include "crypto/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "crypto/file_access.h"
#include "crypto/random_source.h"
#include "crypto/secure_memory.h"

namespace authd {
namespace {

constexpr size_t kMaxKeyFileSize = 64 * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { if (fd >= 0) ::close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw KeyFileError("key file " + path + ": " + what);
}

// A private key is its reader's alone (0600), or root's shared read-only
// with one group of its own, the service's (root:GROUP 0640, as Debian
// keeps /etc/ssl/private for ssl-cert): then a service can read it afresh on
// reload while the key stays root's. Root's own group never counts: every
// member of it could read the key.
bool private_mode_ok(const struct stat& st) {
  mode_t shared = st.st_mode & (S_IRWXG | S_IRWXO);
  return shared == 0 || (shared == S_IRGRP && st.st_uid == 0 && st.st_gid != 0);
}

std::string private_needs() {
  return "owner " + this_user() + ", mode 0600, or owner root, a group of the reader's own and mode 0640";
}

std::string read_all(const std::string& path, bool is_private) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (f.fd < 0) {
    int e = errno;
    if (e == EACCES) fail(path, "cannot open: " + access_failure(path, e, is_private ? private_needs() : "mode 0644"));
    fail(path, std::string("cannot open: ") + std::strerror(e));
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) fail(path, std::string("cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail(path, "not a regular file");
  if (is_private && !private_mode_ok(st))
    fail(path,
         "private key is accessible by group or others; restrict it with chmod 600 (or, shared with a "
         "service's group: chown root:GROUP and chmod 640)");
  if (st.st_size > static_cast<off_t>(kMaxKeyFileSize)) fail(path, "too large to be a key file");
  std::string text;
  // Room for the largest file up front: a growing string would leave
  // copies of the key behind in blocks it gave back.
  char buf[4096];
  text.reserve(kMaxKeyFileSize + sizeof buf);
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxKeyFileSize) fail(path, "too large to be a key file");
  }
  wipe_bytes(buf, sizeof buf);
  return text;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, as does "a\nb", while "a\n\n"
// gives "a" and an empty one. Empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// GMP's own parser would also take uppercase digits and white space, so the strict form is
// enforced here, before the conversion.
bool is_lower_hex(const std::string& s) {
  if (s.empty() || s.size() > 4096) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

mpz_class parse_item(const std::string& path, const std::string& line, size_t number,
                     const char* name) {
  std::string prefix = std::string(name) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0)
    fail(path, "line " + std::to_string(number) + ": expected '" + name + " <hex>'");
  std::string hex = line.substr(prefix.size());
  if (!is_lower_hex(hex)) {
    // Wiped before fail, which throws and would skip the wipe below.
    wipe_string(hex);
    fail(path, "line " + std::to_string(number) + ": '" + name + "' is not lowercase hexadecimal");
  }
  mpz_class value(hex, 16);
  wipe_string(hex);
  return value;
}

// The order of lines in the file, for reading and writing alike; changing it makes existing files
// unreadable.
std::vector<const char*> items_of(KeyKind kind) {
  if (kind == KeyKind::OperatorPublic) return {"p", "g", "y"};
  return {"p", "g", "x", "y"};
}

mpz_class* slot(ElGamalKey& key, const char* name) {
  switch (name[0]) {
    case 'p': return &key.p;
    case 'g': return &key.g;
    case 'x': return &key.x;
    default: return &key.y;
  }
}

// The whole capacity, with stores the compiler keeps: a memset of a string
// about to die may be dropped, and its size is not all it ever held.
void wipe(std::string& s) { wipe_string(s); }

// Makes the new name itself durable, not only the file's contents.
void sync_directory_of(const std::string& path) {
  // "key" gives ".", "/key" gives "/", and "/a/b/key" gives "/a/b".
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

const char* key_file_header(KeyKind kind) {
  switch (kind) {
    case KeyKind::OperatorPublic: return "cartwell-operator-public-v1";
    case KeyKind::OperatorPrivate: return "cartwell-operator-private-v1";
    case KeyKind::EncryptionPrivate: return "cartwell-encryption-private-v1";
  }
  return "";
}

bool key_kind_is_private(KeyKind kind) { return kind != KeyKind::OperatorPublic; }

ElGamalKey read_key_file(const std::string& path, KeyKind kind) {
  std::string text = read_all(path, key_kind_is_private(kind));
  std::vector<std::string> lines = split_lines(text);
  wipe(text);
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  auto items = items_of(kind);
  ElGamalKey key;
  try {
    if (lines.empty() || lines[0] != key_file_header(kind))
      fail(path, std::string("first line is not '") + key_file_header(kind) + "'");
    // An exact count, so extra lines are refused too: a public key has 4 lines, a private one 5.
    if (lines.size() != items.size() + 1)
      fail(path, "expected " + std::to_string(items.size() + 1) + " lines, found " +
                     std::to_string(lines.size()));
    for (size_t i = 0; i < items.size(); ++i)
      *slot(key, items[i]) = parse_item(path, lines[i + 1], i + 2, items[i]);
  } catch (...) {
    // The lines may already hold x, so they are wiped on failure as well.
    for (auto& l : lines) wipe(l);
    throw;
  }
  for (auto& l : lines) wipe(l);
  return key;
}

std::string format_key_file(const ElGamalKey& key, KeyKind kind) {
  std::string out;
  // The longest header with its newline takes 31 bytes, and each line its digits plus 3, so this
  // suffices as long as no value has more digits than p.
  out.reserve(64 + 4 * (mpz_sizeinbase(key.p.get_mpz_t(), 16) + 4));  // never regrown
  out.append(key_file_header(kind)).append("\n");
  // A copy, because slot needs a key it may modify; its x is wiped below.
  ElGamalKey copy = key;
  for (const char* name : items_of(kind)) {
    std::string hex = slot(copy, name)->get_str(16);
    out.append(name).append(" ").append(hex).append("\n");
    wipe_string(hex);
  }
  wipe_mpz(copy.x);
  return out;
}

void write_key_file(const std::string& path, const ElGamalKey& key, KeyKind kind,
                    bool overwrite) {
  std::string text = format_key_file(key, kind);
  try {
    write_key_text(path, text, key_kind_is_private(kind), overwrite);
  } catch (...) {
    wipe(text);
    throw;
  }
  wipe(text);
}

std::string read_key_text(const std::string& path, bool is_private) { return read_all(path, is_private); }

void write_key_text(const std::string& path, const std::string& text, bool is_private, bool overwrite) {
  if (!overwrite && ::access(path.c_str(), F_OK) == 0)
    fail(path, "already exists; refusing to replace a key (use --force)");
  unsigned char tag[8];
  secure_random(tag, sizeof tag);
  std::ostringstream tmp;
  tmp << path << ".tmp-";
  for (unsigned char c : tag) tmp << std::hex << int(c >> 4) << int(c & 15);
  std::string tmp_path = tmp.str();
  mode_t mode = is_private ? 0600 : 0644;
  Fd f(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (f.fd < 0) fail(tmp_path, std::string("cannot create: ") + std::strerror(errno));
  // A public key should be world-readable whatever the umask; a private key
  // keeps the owner-only mode it was created with.
  if (!is_private) ::fchmod(f.fd, 0644);
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::unlink(tmp_path.c_str());
      fail(tmp_path, std::string("cannot write: ") + std::strerror(e));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) {
    int e = errno;
    ::unlink(tmp_path.c_str());
    fail(tmp_path, std::string("cannot flush: ") + std::strerror(e));
  }
  // link() refuses an existing name atomically; rename() replaces it.
  int rc = overwrite ? ::rename(tmp_path.c_str(), path.c_str())
                     : ::link(tmp_path.c_str(), path.c_str());
  int e = errno;
  if (!overwrite || rc != 0) ::unlink(tmp_path.c_str());
  if (rc != 0 && e == EEXIST) fail(path, "already exists; refusing to replace a key (use --force)");
  if (rc != 0) fail(path, std::string("cannot move into place: ") + std::strerror(e));
  sync_directory_of(path);
}

}  // namespace authd
