/*
 * Turns the database an operator names, or the default one, into an opened store. A SQLite path
 * that may be created goes through parent_of and make_directories before open_store gets it; a
 * PostgreSQL URI skips the folder step.
 */
#include "cli/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace authd {

std::string default_db_path() {
  const char* state = std::getenv("STATE_DIRECTORY");
  std::string dir = state && *state ? std::string(state) : std::string("/var/lib/cartwell-authd");
  size_t colon = dir.find(':');  // several StateDirectory= entries: the first
  if (colon != std::string::npos) dir.resize(colon);
  return dir + "/ledger.db";
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  // A bare name gives ".", "/ledger.db" gives "/" and "a/b" gives "a". The first two end the
  // recursion in make_directories.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::unique_ptr<ServerStore> open_database(const std::string& db, StoreUse use) {
  if (!is_postgres_uri(db) && use != StoreUse::Operate) make_directories(parent_of(db), 0750);
  return open_store(db, use);
}

void make_directories(const std::string& dir, mode_t mode) {
  if (dir.empty()) throw std::runtime_error("empty folder name");
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error(dir + " exists and is not a folder");
  }
  // ENOTDIR goes on to the recursion, which reaches the parent that is really a file and names it
  // in the error.
  if (errno != ENOENT && errno != ENOTDIR)
    throw std::runtime_error("cannot use folder " + dir + ": " + std::strerror(errno));
  std::string parent = parent_of(dir);
  if (parent != dir && parent != "." && parent != "/") make_directories(parent, mode);
  // EEXIST is accepted because another process may have made the folder since the first stat; the
  // second stat confirms that it is one.
  if (::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) {
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw std::runtime_error(dir + " exists and is not a folder");
  }
  // Saved at once, since the calls below may change errno.
  int e = errno;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
  throw std::runtime_error("cannot create folder " + dir + ": " + std::strerror(e) +
                           "; create it first, e.g. sudo install -d -m " + octal + " -o $USER " + dir);
}

}  // namespace authd
