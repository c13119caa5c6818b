// What the server keeps: the catalog of products it sells and the ledger of
// authorizations. SQLite implements both; another database can stand behind
// the same interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace authd {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CatalogEntry {
  std::string vendor;
  std::string product;
  int64_t price_cents = 0;
  bool enabled = true;
};

class CatalogStore {
 public:
  virtual ~CatalogStore() = default;
  virtual std::optional<CatalogEntry> find(const std::string& vendor, const std::string& product) = 0;
  // add throws StoreError when the product exists; set and remove return
  // false when it does not.
  virtual void add(const CatalogEntry& entry) = 0;
  virtual bool set(const std::string& vendor, const std::string& product,
                   std::optional<int64_t> price_cents, std::optional<bool> enabled) = 0;
  virtual bool remove(const std::string& vendor, const std::string& product) = 0;
  virtual std::vector<CatalogEntry> list() = 0;
};

// One decided authorization. Never a full card number: brand, last four
// digits and expiry identify the card for the operator.
struct LedgerEntry {
  int64_t id = 0;  // assigned by the store
  uint32_t transaction = 0;
  int64_t time = 0;  // seconds since 1970, UTC
  std::string vendor;
  std::string product;
  int64_t amount_cents = 0;
  std::string brand;
  std::string last4;
  std::string expiry;
  bool test = false;
  int32_t result = 0;
};

struct LedgerFilter {
  std::optional<std::string> vendor;
  std::optional<std::string> product;
  std::optional<int64_t> since;  // inclusive
  std::optional<int64_t> until;  // exclusive
};

class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  // Queues an entry for a durable commit; `done` runs (on the store's own
  // thread) once the entry is on disk (true) or could not be stored (false).
  virtual void append(LedgerEntry entry, std::function<void(bool)> done) = 0;
  virtual std::vector<LedgerEntry> list(const LedgerFilter& filter) = 0;
  // Durably reserves `count` transaction numbers never handed out before,
  // not even by an earlier run; returns the first.
  virtual uint32_t reserve_transactions(uint32_t count) = 0;
};

}  // namespace authd
