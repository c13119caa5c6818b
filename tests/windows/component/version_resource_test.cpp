// cartwell.dll's version resource, read back the way an installer or
// Explorer reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/process_runner.h"

namespace {

// SetUp copies the whole version block into data_, and VerQueryValueA then hands out pointers into
// that buffer. They stay good only while data_ is neither resized nor destroyed.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = wintest::WindowsPath(CARTWELL_DLL_PATH);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_NE(size, 0u) << "no version resource (error " << GetLastError() << ")";
    data_.assign(size, 0);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data_.data()));
  }

  // The text under StringFileInfo for the resource's first translation.
  std::string Text(const char* name) {
    struct Translation {
      WORD language, codePage;
    }* translation = nullptr;
    UINT length = 0;
    // One translation is two WORDs, 4 bytes, with the language first. A shorter block is refused
    // before the pointer is read.
    if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation)
      return "<no translation>";
    char key[128];
    // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\CompanyName. The
    // longest name asked for here, OriginalFilename, makes 41 characters, well within the buffer.
    wsprintfA(key, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->codePage, name);
    char* text = nullptr;
    if (!VerQueryValueA(data_.data(), key, reinterpret_cast<void**>(&text), &length)) return "<missing>";
    return std::string(text);
  }

  std::vector<char> data_;
};

TEST_F(VersionResource, FixedPartCarriesTheProjectVersion) {
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&info), &length));
  ASSERT_GE(length, sizeof *info);
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, hence minor before major: version 2.1 becomes 0x00020001.
  EXPECT_EQ(info->dwFileVersionMS, static_cast<DWORD>(MAKELONG(CARTWELL_VERSION_MINOR, CARTWELL_VERSION_MAJOR)));
  EXPECT_EQ(info->dwFileVersionLS, 0u);
  EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);
  EXPECT_EQ(info->dwProductVersionLS, info->dwFileVersionLS);
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, TextsNameTheProductAndItsVersion) {
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {{"CompanyName", "Cartwell"},
               {"ProductName", "Cartwell"},
               {"FileDescription", "Cartwell purchase component"},
               {"OriginalFilename", "cartwell.dll"},
               {"FileVersion", CARTWELL_VERSION_TEXT},
               {"ProductVersion", CARTWELL_VERSION_TEXT}};
  // A text that can't be found comes back as a marker such as "<missing>", so the comparison fails
  // readably, and c.name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(Text(c.name), c.expected) << c.name;
}

}  // namespace
