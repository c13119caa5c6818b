// The server's connection code on one end of a socket pair, with a real
// SQLite ledger of its own and the simulated acquirer: what the connection
// target fuzzes and what the seed maker records real exchanges against.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "authorize/voids.h"
#include "net/connection.h"
#include "store/sqlite_store.h"

namespace fuzz {

// The catalog: FUZZ/ZORIN at 19.99, and FUZZ/OFF at 5.00, disabled.
class PairServer {
 public:
  // A fresh ledger in `path` (removed again by the destructor).
  explicit PairServer(const std::string& path);
  ~PairServer();
  PairServer(const PairServer&) = delete;
  PairServer& operator=(const PairServer&) = delete;

  // Starts serving one connection; returns the client's end of the pair.
  int connect();
  // True once that connection has ended and every void and write it left
  // has finished, within `wait`.
  bool settle(std::chrono::milliseconds wait);
  authd::SqliteStore& store() { return store_; }

 private:
  // First, so that it goes last: the files go once the store is closed.
  struct LedgerFile {
    std::string path;
    ~LedgerFile();
  } file_;
  authd::SqliteStore store_;
  authd::ServerContext ctx_;
  authd::VoidQueue voids_;
  std::promise<void> ended_;
};

// A fresh file name for a ledger, in this process's own temporary folder.
std::string ledger_path();

}  // namespace fuzz
