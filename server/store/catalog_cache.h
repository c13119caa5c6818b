// The catalog as a store keeps it in memory between its looks at the
// database. The store decides when to look and guards the cache with its
// own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace authd {

struct CatalogCache {
  std::map<std::pair<std::string, std::string>, CatalogEntry> entries;
  bool loaded = false;        // false: the next look reads the whole table
  int64_t seen_version = -1;  // the catalog's change counter the entries were read at
  std::chrono::steady_clock::time_point checked{};  // the last look at the counter

  // The whole catalog as read at counter `version`.
  void replace(const std::vector<CatalogEntry>& rows, int64_t version, std::chrono::steady_clock::time_point now) {
    std::map<std::pair<std::string, std::string>, CatalogEntry> fresh;
    for (const CatalogEntry& e : rows) fresh.emplace(std::make_pair(e.vendor, e.product), e);
    entries = std::move(fresh);
    loaded = true;
    seen_version = version;
    checked = now;
  }

  std::optional<CatalogEntry> find(const std::string& vendor, const std::string& product) const {
    auto it = entries.find(std::make_pair(vendor, product));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace authd
