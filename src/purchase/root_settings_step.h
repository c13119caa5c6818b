#pragma once
// The first step of every exported operation: point the registry classes at
// Software\Halvorn\Zorin\1.2 (the machine's, 32-bit view, and the user's).
// It cannot fail.

void SetRegistryRoot();
