#pragma once
// The first step of every exported operation: point the registry classes at
// HKEY_LOCAL_MACHINE\Software\Halvorn\Zorin\1.2. It cannot fail.

void SetRegistryRoot();
