#include "purchase/purchase_transaction.h"
#include "registry/registry_string.h"
#include "registry/registry_value.h"
#include "transaction_session.h"

std::string ReadAuthServerHost() {
  try {
    // The user's setting, else the machine's (an installer's); read only.
    std::string name = LookUpSetting<CRegistryString>(kAuthServerHostValue, std::string(kDefaultAuthServerHost));
    if (!name.empty()) return name;
  } catch (...) {
    // An unreadable setting is the default setting: the server's signed key
    // is checked whichever host answers.
  }
  return kDefaultAuthServerHost;
}
