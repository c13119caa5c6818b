// Text from the network shown on an operator's terminal: control bytes (C1
// controls in UTF-8 too), bytes that are not well-formed UTF-8 and
// backslashes are escaped as \xNN, so a vendor name cannot forge rows or
// send terminal escape sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace authd {

std::string printable(std::string_view text);

// A time in seconds since 1970 as UTC, "2026-12-24T10:00:00Z": how the
// listings and the receipts write times.
std::string utc_time_text(int64_t seconds);

}  // namespace authd
