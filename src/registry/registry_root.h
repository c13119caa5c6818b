#pragma once
// The product registry root: Software\<company>\<product>\<version>, under
// HKEY_LOCAL_MACHINE for every user of the machine and under
// HKEY_CURRENT_USER for one user. The three parts are process-wide and set
// by every exported operation before it makes a registry object.
#include <windows.h>

#include <string>
#include <vector>

extern std::string RegistryCompany;  // initially "Halvorn Group"
extern std::string RegistryProduct;  // initially "undefined": not set yet
extern std::string RegistryVersion;  // initially empty

// RegistryProduct + "\" + RegistryVersion. Throws CRegistryEName while the
// product is still "undefined" (exact comparison).
std::string ProductRegistryPath();

// "Software\" + RegistryCompany + "\" + ProductRegistryPath(): the product
// root's path under either root. Throws CRegistryEName likewise.
std::string ProductRootKeyPath();

// Both builds keep the product root in the 32-bit registry view, where 32-bit
// hosts and installers (and reg.exe /reg:32) put it; in the 32-bit component
// the flag changes nothing. HKEY_CURRENT_USER\Software is one key in both
// views, so the flag is harmless there.
inline constexpr REGSAM kProductRootView = KEY_WOW64_32KEY;

// One place the product root can be: a root key and a registry view.
struct RegistryPlace {
  HKEY root;
  REGSAM view;
  bool operator==(const RegistryPlace& other) const { return root == other.root && view == other.view; }
};

inline const RegistryPlace kUserPlace{HKEY_CURRENT_USER, kProductRootView};
inline const RegistryPlace kMachinePlace{HKEY_LOCAL_MACHINE, kProductRootView};
#ifdef _WIN64
// Where this 64-bit component kept everything before it moved to the 32-bit
// view: still read, so that what it stored there is found, never written.
inline const RegistryPlace kOldMachinePlace{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
#endif

// The places a read looks in, in order: the user's own, the machine's, then
// (64-bit component) the machine's 64-bit view.
const std::vector<RegistryPlace>& ProductReadPlaces();

// True when the product root of the machine can be opened, or created, for
// writing values: the host runs elevated (or the key grants its users more).
bool CanWriteMachineRoot();

// Where a write of a value goes: the user's root when it already holds
// `heldValue` (so a later read, which looks there first, finds what is
// written), else the machine's when it can be written, else the user's.
RegistryPlace ProductWritePlace(const std::string& heldValue);
