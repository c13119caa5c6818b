// Where the commands keep their files by default, and making the folders
// an operator names.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "store/open_store.h"

namespace authd {

// The ledger when --db is not given: ledger.db in the state directory that
// systemd names in $STATE_DIRECTORY (its first entry), else in
// /var/lib/cartwell-authd. Never the current folder: a server started from
// another folder would open an empty ledger beside the real one.
std::string default_db_path();

// Creates `dir` and any missing parent with `mode` (as umask allows). An
// existing non-folder, or a folder that cannot be made, throws
// std::runtime_error naming the folder to create and how.
void make_directories(const std::string& dir, mode_t mode);

// The store --db names (a SQLite file, or a postgresql:// URI). For a SQLite
// file that may be made (serve, catalog add, db migrate) its missing folders
// are created first (0750).
std::unique_ptr<ServerStore> open_database(const std::string& db, StoreUse use);

// The folder part of a file path ("." for a bare name).
std::string parent_of(const std::string& path);

}  // namespace authd
