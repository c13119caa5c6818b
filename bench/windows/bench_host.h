#pragma once
// What the Buy benchmarks share: a store holding one returning buyer that
// points the component at the server under test, and cartwell.dll loaded
// from the benchmark's own folder, as a host loads it.
#include <windows.h>

#include <string>

namespace benchhost {

inline constexpr char kPassword[] = "bench password";

// Replaces the product root (the machine's, in the component's 32-bit
// view; the user's and the old 64-bit one emptied) by one stored buyer,
// AuthServerHost = server and no proxy. False when the registry refuses.
bool PrepareStore(const std::string& server);

// The cartwell.dll beside this program, loaded (its path in *dll);
// nullptr when it cannot be loaded.
HMODULE LoadComponentBesideThisProgram(std::string* dll);

}  // namespace benchhost
