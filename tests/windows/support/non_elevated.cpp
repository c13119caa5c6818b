#include "support/non_elevated.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include "support/raw_registry.h"

namespace wintest {
namespace {

// Administrators and SYSTEM full control, Users read; inherited below.
constexpr char kInstallerDescriptor[] = "D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KR;;;BU)";

class Handle {
 public:
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE* out() { return &h_; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace

// The restricted token on the calling thread (ASSERT needs a function that
// returns nothing).
void ImpersonateNonElevated() {
  Handle process, restricted, impersonation;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, process.out()));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  SID_AND_ATTRIBUTES denyOnly{sid, 0};
  ASSERT_TRUE(CreateRestrictedToken(process.get(), 0, 1, &denyOnly, 0, nullptr, 0, nullptr, restricted.out()));
  ASSERT_TRUE(DuplicateToken(restricted.get(), SecurityImpersonation, impersonation.out()));
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation.get()));
}

CNonElevated::CNonElevated() { ImpersonateNonElevated(); }

CNonElevated::~CNonElevated() { RevertToSelf(); }

void ProtectKey(const std::string& path, HKEY root) {
  CreateKey(path, false, root);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(kInstallerDescriptor, SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC | kView32, &key);
  if (r == ERROR_SUCCESS) {
    // Wine ignores the descriptor given to RegCreateKeyEx; it applies this one.
    r = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    RegCloseKey(key);
  }
  LocalFree(descriptor);
  ASSERT_EQ(r, ERROR_SUCCESS) << path;
}

LONG MachineWriteOpen(const std::string& path) {
  HKEY key = nullptr;
  const LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | kView32, &key);
  if (r == ERROR_SUCCESS) RegCloseKey(key);
  return r;
}

}  // namespace wintest
