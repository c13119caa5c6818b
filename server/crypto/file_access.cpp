/*
 * Turns a failed open into a sentence for the operator. A refusal is traced down the path to the
 * first folder that denies search, or else pinned on the path itself, then described with its
 * owner, mode and the process's effective user.
 */
#include "crypto/file_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace authd {
namespace {

std::string user_name(uid_t uid) {
  const passwd* p = ::getpwuid(uid);
  return p ? std::string(p->pw_name) : "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* g = ::getgrgid(gid);
  return g ? std::string(g->gr_name) : "gid " + std::to_string(gid);
}

// The nearest folder above `path` that this process cannot search, or "".
std::string unsearchable_folder(const std::string& path) {
  std::string at;
  size_t from = path[0] == '/' ? 1 : 0;
  if (from) at = "/";
  // Goes from the top down, so for /a/b/c it tests /a, then /a/b, and never c itself.
  for (size_t slash = path.find('/', from); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (dir.empty()) continue;
    if (::access(dir.c_str(), X_OK) != 0 && errno == EACCES) return dir;
  }
  return "";
}

}  // namespace

std::string this_user() { return user_name(::geteuid()); }

std::string owner_and_mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  char mode[8];
  // The mask drops the file type bits: 0100600 prints as 0600.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + user_name(st.st_uid) + ":" + group_name(st.st_gid) + ", mode " + mode;
}

std::string access_failure(const std::string& path, int err, const std::string& needs) {
  if (err == ENOENT) return "does not exist";
  // Only a refusal is worth tracing; other errors keep the system's own text.
  if (err != EACCES && err != EPERM) return std::strerror(err);
  std::string blocked = unsearchable_folder(path);
  std::string what = blocked.empty() ? path : "its folder " + blocked;
  // Stat needs search permission on the parents only, so a blocked folder can still be described.
  std::string mode = owner_and_mode(blocked.empty() ? path : blocked);
  std::string text =
      "Permission denied: " + what + (mode.empty() ? "" : " (" + mode + ")") + " refuses user " + this_user();
  if (!needs.empty()) text += "; it needs " + needs;
  return text;
}

}  // namespace authd
