// The hidden window's procedure lives in the module that made it: once the
// window exists, unloading that module must not unmap it, or a late lookup
// answer or a broadcast would jump into freed code.
#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "winsock_layer.h"

namespace {

using MakeLayerWindowFn = HWND (*)();

TEST(ModulePin, TheHiddenWindowOutlivesFreeLibraryOfItsModule) {
  const std::string path = wintest::WindowsPath(LAYER_PROBE_DLL_PATH);
  HMODULE dll = LoadLibraryA(path.c_str());
  ASSERT_NE(dll, nullptr) << path;
  auto make = reinterpret_cast<MakeLayerWindowFn>(reinterpret_cast<void*>(GetProcAddress(dll, "MakeLayerWindow")));
  ASSERT_NE(make, nullptr);
  HWND window = make();
  ASSERT_NE(window, nullptr);
  char base[MAX_PATH] = {};
  GetModuleFileNameA(dll, base, sizeof base);
  EXPECT_TRUE(FreeLibrary(dll));
  // Still mapped, so its window procedure still answers.
  EXPECT_NE(GetModuleHandleA(base), nullptr);
  EXPECT_EQ(SendMessageA(window, WM_LOOKUP_DONE, 12345, 0), 0);
  EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(window));
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer);
  EXPECT_TRUE(IsWindow(window));
}

}  // namespace
