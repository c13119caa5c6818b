#include "purchase/purchase_transaction.h"
#include "registry/registry_string.h"
#include "transaction_session.h"

std::string ReadAuthServerHost() {
  try {
    CRegistryString host(kAuthServerHostValue, kDefaultAuthServerHost);
    std::string name = host.Get();
    if (!name.empty()) return name;
  } catch (...) {
    // An unreadable setting is the default setting: the server's signed key
    // is checked whichever host answers.
  }
  return kDefaultAuthServerHost;
}
