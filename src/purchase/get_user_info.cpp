// GetUserInfo: the stored buyer's name and company for the host.
#include <cstring>
#include <string>

#include "cartwell.h"
#include "purchase/root_settings_step.h"
#include "registry/registry_string.h"
#include "store/record_place.h"

namespace {

bool Fits(const std::string& text, int32_t capacity) { return text.size() <= static_cast<std::size_t>(capacity); }

void CopyText(const std::string& text, char* buffer) { std::memcpy(buffer, text.c_str(), text.size() + 1); }

}  // namespace

extern "C" int32_t CARTWELL_CALL GetUserInfo(char* name, int32_t nameCap, char* company, int32_t companyCap) {
  SetRegistryRoot();
  // Nowhere to write, or no room for even the terminating zero.
  if (!name || !company || nameCap < 0 || companyCap < 0) return 0;
  try {
    // Both from the record a purchase would load: the user's, else the
    // machine's. Missing or mistyped values read as empty texts; nothing is
    // written.
    const RegistryPlace place = RecordPlace().value_or(kMachinePlace);
    CRegistryString compnameValue(place, "compname", "");
    CRegistryString nameValue(place, kRecordNameValue, "");
    const std::string companyText = compnameValue.Get();
    const std::string nameText = nameValue.Get();
    if (!Fits(nameText, nameCap) || !Fits(companyText, companyCap)) return 0;
    CopyText(nameText, name);
    CopyText(companyText, company);
    return 1;
  } catch (...) {
    // Unreadable data.
    name[0] = '\0';
    company[0] = '\0';
    return 0;
  }
}
