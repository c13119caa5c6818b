// How both stores bring a database's layout up to date: a table of steps,
// step N bringing version N-1 to N, run in order inside one transaction,
// each followed by recording its version. A new column or row state is a
// new step at the end of both tables (and kSchemaVersion moves).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "store/open_store.h"
#include "store/store.h"

namespace authd {

// Runs the steps after version `from` (below 0 reads as 0): run(step) for
// each, then record(its version).
template <typename Step, size_t N, typename Run, typename Record>
void run_schema_steps(int from, const Step (&steps)[N], Run&& run, Record&& record) {
  static_assert(N == kSchemaVersion, "one step per schema version");
  for (int v = std::max(from, 0) + 1; v <= kSchemaVersion; ++v) {
    run(steps[v - 1]);
    record(v);
  }
}

// `what` ("database PATH") has a layout from a later program.
inline StoreError newer_schema(const std::string& what, int version) {
  return StoreError(what + " has schema version " + std::to_string(version) +
                    ", newer than this cartwell-authd knows (" + std::to_string(kSchemaVersion) +
                    "): use a newer cartwell-authd");
}

}  // namespace authd
