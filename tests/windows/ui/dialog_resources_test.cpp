// The dialog templates are linked into the component DLL itself, where its
// dialogs look them up.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

TEST(DialogResources, TheComponentDllHoldsTheSocksTemplate) {
  HMODULE dll = LoadLibraryExA(WindowsPath(CARTWELL_DLL_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(dll) << GetLastError();
  EXPECT_TRUE(FindResourceA(dll, MAKEINTRESOURCEA(187), RT_DIALOG)) << "no dialog template 187";
  FreeLibrary(dll);
}

}  // namespace
