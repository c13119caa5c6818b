// The records every simulated buyer sends, built by the component's own
// code: the purchase request and the card data's plaintext.
#pragma once

#include <string>

namespace authd {

// The component's record, with field 15 naming `protocol`'s version.
std::string record(int protocol);

// The card data's plaintext of the same purchase.
std::string plaintext();

}  // namespace authd
