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
  // Value `name` under the product root of place (throws CRegistryEName
  // before any key is touched when the product is not set). A value that is
  // absent, or stored with another type, reads as defaultValue; nothing is
  // written until Set.
  CRegistryValue(const RegistryPlace& place, const std::string& valueName, const T& defaultValue)
      : root(place.root),
        path(ProductRootKeyPath()),
        view(place.view),
        name(valueName),
        fallback(defaultValue),
        hasDefault(1),
        cached(),
        loaded(0) {}

  // Value `name` under any root and path, in the view given (the process's
  // own by default), without a default.
  CRegistryValue(HKEY rootKey, const std::string& keyPath, const std::string& valueName, REGSAM keyView = 0)
      : root(rootKey), path(keyPath), view(keyView), name(valueName), fallback(), hasDefault(0), cached(), loaded(0) {}

  CRegistryValue(const CRegistryValue&) = delete;
  CRegistryValue& operator=(const CRegistryValue&) = delete;

  // Turns the bytes read from the registry into a value (CRegistryEType when
  // they do not form one).
  virtual T FromRaw(const std::uint8_t* raw, DWORD size) = 0;
  // Turns a value into its raw form in a zeroed buffer of kRegistryRawSize bytes.
  virtual void ToRaw(const T& value, std::uint8_t* raw) = 0;
  // Number of raw bytes to write for value.
  virtual DWORD RawSize(const T& value) = 0;

  // True when the value is stored, with this kind's registry type.
  bool Exists() const { return ReadEntry().Holds(RegistryType()); }

  // The value, read from the registry (opened for reading only) on the first
  // successful call and from the cache afterwards. An absent or mistyped
  // value gives the default, uncached, or throws CRegistryEType when there
  // is none; a value longer than the raw buffer allows throws CRegistryEType
  // either way.
  T Get() {
    if (!loaded) {
      std::uint8_t raw[kRegistryRawSize] = {};
      DWORD size = kRegistryRawSize;
      DWORD type = REG_NONE;
      const CRegistryEntry entry = ReadEntry();
      if (!entry.Query(raw, size, type) || type != RegistryType()) {
        // A value of this type that did not fit is there, and unreadable.
        if (hasDefault && !entry.Holds(RegistryType())) return fallback;
        throw CRegistryEType();
      }
      cached = FromRaw(raw, size);
      loaded = 1;
    }
    return cached;
  }

  // Writes value, opening the key for writing (and creating it) only now,
  // and then caches it; on CRegistryECreate or CRegistryESet the cache is
  // unchanged.
  void Set(const T& value) {
    std::uint8_t raw[kRegistryRawSize] = {};
    ToRaw(value, raw);
    CRegistryEntry entry(root, path, name, RegistryAccess::kWrite, view);
    entry.Set(raw, RawSize(value), RegistryType());
    cached = value;
  }

  // Deletes the value from an existing key; a value or key already gone
  // counts as deleted. Returns the system's code of a refusal (or
  // ERROR_ACCESS_DENIED when the key cannot be opened for writing).
  LONG Remove() const {
    try {
      CRegistryEntry entry(root, path, name, RegistryAccess::kModify, view);
      return entry.Remove();
    } catch (const CRegistryECreate&) {
      return ERROR_ACCESS_DENIED;
    }
  }

  const std::string& Name() const { return name; }

 protected:
  // Not virtual: values are never destroyed through a pointer to this base.
  ~CRegistryValue() = default;

  static constexpr DWORD RegistryType() { return RegistryTypeOf<T>::value; }

  CRegistryEntry ReadEntry() const { return CRegistryEntry(root, path, name, RegistryAccess::kRead, view); }

  HKEY root;
  std::string path;
  REGSAM view;
  std::string name;
  T fallback;
  std::int32_t hasDefault;
  T cached;
  std::int32_t loaded;
};

// A setting of kind V (CRegistryString, CRegistryDword): the first of the
// product read places that holds it, else fallback. Nothing is written.
template <class V, class T>
T LookUpSetting(const std::string& name, const T& fallback) {
  for (const RegistryPlace& place : ProductReadPlaces()) {
    V value(place, name, fallback);
    if (value.Exists()) return value.Get();
  }
  return fallback;
}
