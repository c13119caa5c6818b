#include "support/raw_registry.h"

#include <gtest/gtest.h>

namespace wintest {
namespace {

// Owns one handle and cannot be copied, so it is closed once. out() does not close a handle
// already held, so fill each Key only once.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool Open(HKEY root, const std::string& path, Key& key, REGSAM view) {
  return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, key.out()) == ERROR_SUCCESS;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    // Room for the longest key name, 255 characters, and its zero. The size is both input and
    // output, so it is set again on each pass.
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return names;
    names.emplace_back(name, size);
  }
}

void SnapshotInto(HKEY root, REGSAM view, const std::string& top, const std::string& relative, TreeSnapshot& tree) {
  const std::string path = relative.empty() ? top : top + "\\" + relative;
  auto& values = tree[relative];
  for (const auto& name : ValueNames(path, root, view)) values[name] = *ReadValue(path, name, root, view);
  Key key;
  if (!Open(root, path, key, view)) return;
  for (const auto& child : SubkeyNames(key.get()))
    SnapshotInto(root, view, top, relative.empty() ? child : relative + "\\" + child, tree);
}

// The registry adds a terminating zero to a text whenever the character
// after the data happens to be zero; a non-zero sentinel there makes it
// store exactly the characters given.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// "Ada" becomes 3 wide characters, so the size passed is 6 bytes; the '#' is appended after the
// size is taken and is never stored. Other types get no added zero and go in unchanged.
LONG SetExactly(HKEY key, const std::string& name, const RawValue& value) {
  if (!IsText(value.type))
    return RegSetValueExA(key, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  const std::wstring wideName(name.begin(), name.end());
  std::wstring wideData(value.data.begin(), value.data.end());  // test texts are ASCII
  const DWORD size = static_cast<DWORD>(wideData.size() * sizeof(wchar_t));
  wideData.push_back(L'#');
  return RegSetValueExW(key, wideName.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(wideData.data()), size);
}

}  // namespace

RawValue Text(const std::string& text) { return {REG_SZ, {text.begin(), text.end()}}; }

RawValue TextWithZero(const std::string& text) {
  RawValue value = Text(text);
  value.data.push_back(0);
  return value;
}

RawValue StoredText(const std::string& text) { return text.empty() ? Text(text) : TextWithZero(text); }

void PrintTo(const RawValue& value, std::ostream* os) {
  *os << "type " << value.type << ", " << value.data.size() << " bytes \"";
  for (std::uint8_t b : value.data) {
    // Bytes outside printable ASCII appear as hex: 'A' followed by a zero prints as A\x00, which
    // makes a stored terminating zero visible in a failure message.
    if (b >= 0x20 && b < 0x7f) {
      *os << static_cast<char>(b);
    } else {
      const char* digits = "0123456789abcdef";
      *os << "\\x" << digits[b >> 4] << digits[b & 15];
    }
  }
  *os << "\"";
}

// Lowest byte first, as the registry stores a REG_DWORD: 0x12345678 becomes 78 56 34 12.
RawValue Dword(std::uint32_t n) {
  return {REG_DWORD,
          {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)}};
}

RawValue Binary(std::vector<std::uint8_t> bytes) { return {REG_BINARY, std::move(bytes)}; }

std::optional<RawValue> ReadValue(const std::string& path, const std::string& name, HKEY root, REGSAM view) {
  // Wide calls, which hand back the stored bytes as they are; the ANSI call
  // would add a terminating zero to a text that has none.
  Key key;
  if (!Open(root, path, key, view)) return std::nullopt;
  const std::wstring wideName(name.begin(), name.end());
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  if (!IsText(type)) return RawValue{type, std::move(data)};
  RawValue text{type, {}};
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) text.data.push_back(data[i]);  // test texts are ASCII
  return text;
}

void WriteValue(const std::string& path, const std::string& name, const RawValue& value, HKEY root, REGSAM view) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | view, nullptr,
                            key.out(), nullptr),
            ERROR_SUCCESS)
      << path;
  ASSERT_EQ(SetExactly(key.get(), name, value), ERROR_SUCCESS) << path << " " << name;
}

void DeleteValue(const std::string& path, const std::string& name, HKEY root, REGSAM view) {
  Key key;
  ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE | view, key.out()), ERROR_SUCCESS) << path;
  ASSERT_EQ(RegDeleteValueA(key.get(), name.c_str()), ERROR_SUCCESS) << path << " " << name;
}

bool KeyExists(const std::string& path, HKEY root, REGSAM view) {
  Key key;
  return Open(root, path, key, view);
}

void CreateKey(const std::string& path, bool isVolatile, HKEY root, REGSAM view) {
  Key key;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | view, nullptr, key.out(), nullptr),
            ERROR_SUCCESS)
      << path;
}

void DeleteTree(const std::string& path, HKEY root, REGSAM view) {
  // RegDeleteTree takes no view: empty the key through a handle opened in
  // the view, then delete the key itself in it.
  Key key;
  LONG r = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS | view, key.out());
  if (r == ERROR_SUCCESS) {
    r = RegDeleteTreeA(key.get(), nullptr);
    ASSERT_EQ(r, ERROR_SUCCESS) << path;
    r = RegDeleteKeyExA(root, path.c_str(), view, 0);
  }
  ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << path << ": " << r;
  ASSERT_FALSE(KeyExists(path, root, view)) << path;
}

std::string KeyClass(const std::string& path, HKEY root) {
  Key key;
  if (!Open(root, path, key, kView32)) return "<missing key>";
  char keyClass[256] = {};
  DWORD size = sizeof keyClass;
  if (RegQueryInfoKeyA(key.get(), keyClass, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return "<no class>";
  return std::string(keyClass, size);
}

std::vector<std::string> ValueNames(const std::string& path, HKEY root, REGSAM view) {
  std::vector<std::string> names;
  Key key;
  if (!Open(root, path, key, view)) return names;
  for (DWORD i = 0;; ++i) {
    char name[16384];
    DWORD size = sizeof name;
    if (RegEnumValueA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return names;
    names.emplace_back(name, size);
  }
}

TreeSnapshot Snapshot(const std::string& path, HKEY root, REGSAM view) {
  TreeSnapshot tree;
  if (KeyExists(path, root, view)) SnapshotInto(root, view, path, "", tree);
  return tree;
}

}  // namespace wintest
