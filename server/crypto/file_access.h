// Why a file or folder could not be opened, in words an operator can act
// on: absence is told apart from a refusal, and a refusal names the owner
// and mode of whatever refused (the file, or a folder on its way) and who
// asked.
#pragma once

#include <string>

namespace authd {

// `path` failed to open (or stat) with errno `err`. `needs` says what would
// let this process in (e.g. "owner cartwell-authd, mode 0600"); it is added
// to a refusal, never to absence. Returns e.g.
//   "Permission denied: /etc/k (owner root:root, mode 0600) refuses user
//    cartwell-authd; it needs owner cartwell-authd, mode 0600"
//   "does not exist"
std::string access_failure(const std::string& path, int err, const std::string& needs);

// "user:group, mode 0NNN" of an existing path, or "" when stat fails.
std::string owner_and_mode(const std::string& path);

// The user this process runs as ("cartwell-authd", or "uid 1234").
std::string this_user();

}  // namespace authd
