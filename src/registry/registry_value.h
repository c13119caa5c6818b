#pragma once
// A typed value over one registry entry, read once and then cached. The
// concrete kinds say how a value becomes raw bytes and back.
#include <windows.h>

#include <cstdint>
#include <string>

#include "registry/registry_entry.h"
#include "registry/registry_errors.h"
#include "registry/registry_root.h"

// Raw form of every typed value: it is read into and written from a buffer of
// this many bytes, zeroed first.
constexpr DWORD kRegistryRawSize = 256;

// The registry type a kind over T writes and expects.
template <class T>
struct RegistryTypeOf;
template <>
struct RegistryTypeOf<std::string> {
  static constexpr DWORD value = REG_SZ;
};
template <>
struct RegistryTypeOf<std::uint32_t> {
  static constexpr DWORD value = REG_DWORD;
};

template <class T>
class CRegistryValue {
 public:
  // Value `name` under the product root (throws CRegistryEName before any
  // key is touched when the product is not set). The concrete kind writes
  // its default afterwards.
  explicit CRegistryValue(const std::string& name)
      : entry(HKEY_LOCAL_MACHINE, ProductRootKeyPath(), name), cached(), loaded(0) {}

  // Value `name` under any root and path; nothing is written.
  CRegistryValue(HKEY root, const std::string& path, const std::string& name)
      : entry(root, path, name), cached(), loaded(0) {}

  CRegistryValue(const CRegistryValue&) = delete;
  CRegistryValue& operator=(const CRegistryValue&) = delete;

  // Turns the bytes read from the registry into a value (CRegistryEType when
  // they do not form one).
  virtual T FromRaw(const std::uint8_t* raw, DWORD size) = 0;
  // Turns a value into its raw form in a zeroed buffer of kRegistryRawSize bytes.
  virtual void ToRaw(const T& value, std::uint8_t* raw) = 0;
  // Number of raw bytes to write for value.
  virtual DWORD RawSize(const T& value) = 0;

  // The value, read from the registry on the first successful call and from
  // the cache afterwards. Throws CRegistryEType when it is absent, of another
  // type or longer than the raw buffer allows.
  T Get() {
    if (!loaded) {
      std::uint8_t raw[kRegistryRawSize] = {};
      DWORD size = kRegistryRawSize;
      DWORD type = REG_NONE;
      if (!entry.Query(raw, size, type) || type != RegistryType()) throw CRegistryEType();
      cached = FromRaw(raw, size);
      loaded = 1;
    }
    return cached;
  }

  // Writes value and then caches it; on CRegistryESet the cache is unchanged.
  void Set(const T& value) {
    std::uint8_t raw[kRegistryRawSize] = {};
    ToRaw(value, raw);
    entry.Set(raw, RawSize(value), RegistryType());
    cached = value;
  }

  // Writes value only when it is absent or stored with another type.
  void SetDefault(const T& value) {
    std::uint8_t raw[kRegistryRawSize] = {};
    ToRaw(value, raw);
    entry.SetDefault(raw, RawSize(value), RegistryType());
  }

  CRegistryEntry& Entry() { return entry; }

 protected:
  // Not virtual: values are never destroyed through a pointer to this base.
  ~CRegistryValue() = default;

  static constexpr DWORD RegistryType() { return RegistryTypeOf<T>::value; }

  CRegistryEntry entry;
  T cached;
  std::int32_t loaded;
};
