// SHA-256 through OpenSSL.
#pragma once

#include <array>
#include <string_view>

namespace authd {

using Sha256 = std::array<unsigned char, 32>;

// Throws std::runtime_error when OpenSSL fails (it does not for this input).
Sha256 sha256(std::string_view data);

}  // namespace authd
