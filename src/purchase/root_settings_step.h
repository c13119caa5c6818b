#pragma once
// The first step of every exported operation: point the registry classes at
// the product root, Software\Halvorn\Zorin\1.2 (the machine's, 32-bit view,
// and the user's). It cannot fail. After it, ProductRootKeyPath() is the one
// spelling of the root; these parts are the one place it is written.

inline constexpr char kRootCompany[] = "Halvorn";
inline constexpr char kRootProduct[] = "Zorin";
inline constexpr char kRootVersion[] = "1.2";
// The version before this one, whose tree UpdateRegistry12 carries over.
inline constexpr char kPreviousRootVersion[] = "1.0";

void SetRegistryRoot();
