// Text from the network shown on an operator's terminal: control bytes and
// backslashes are escaped, so a vendor name cannot forge rows or send
// terminal escape sequences.
#pragma once

#include <string>
#include <string_view>

namespace authd {

std::string printable(std::string_view text);

}  // namespace authd
