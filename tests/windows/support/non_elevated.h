#pragma once
// A host as Windows Vista to 11 start it without "Run as administrator": its
// token holds the Administrators group for denying only. Wine checks a key's
// own security descriptor against the thread's token, so a key given the
// descriptor an installer's key has (Administrators and SYSTEM full control,
// Users read) opens for reading and refuses writing.
//
// Wine does not apply the token to a child made with CreateProcessAsUser, so
// the token goes on the test's own thread. Nor does Wine check the right to
// create a key under its parent: a machine key a test wants unwritable must
// exist, protected, before the component looks for it.
#include <windows.h>

#include <string>

namespace wintest {

// Puts the restricted token on the calling thread; the destructor reverts
// to the process's own token. Fails the test when Wine refuses either step.
class CNonElevated {
 public:
  CNonElevated();
  ~CNonElevated();
  CNonElevated(const CNonElevated&) = delete;
  CNonElevated& operator=(const CNonElevated&) = delete;
};

// Creates root\path (32-bit view) when missing and gives it the installer's
// descriptor, which the keys below it inherit.
void ProtectKey(const std::string& path, HKEY root);
inline void ProtectMachineKey(const std::string& path) { ProtectKey(path, HKEY_LOCAL_MACHINE); }

// The error code of opening the machine key path (32-bit view) for
// writing values with the thread's current token: 0 or 5.
LONG MachineWriteOpen(const std::string& path);

}  // namespace wintest
