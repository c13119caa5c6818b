#pragma once
// The process's GDI objects, USER windows and kernel handles, counted in a
// way that Wine answers too: its GetGuiResources and GetProcessHandleCount
// report 0 whatever is alive, so the counts come from the GDI handle table
// the process maps (its PEB's GdiSharedHandleTable), from enumerating the
// process's windows, and from asking the system about every handle value.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <string>

namespace objtest {

struct ObjectCounts {
  long gdi = 0;      // live entries of the GDI handle table
  long windows = 0;  // windows of this process, message-only ones included
  long handles = 0;  // kernel handle values that the system knows
  DWORD guiGdi = 0, guiUser = 0, handleCount = 0;  // the system's own answers

  bool operator==(const ObjectCounts& o) const {
    return gdi == o.gdi && windows == o.windows && handles == o.handles && guiGdi == o.guiGdi &&
           guiUser == o.guiUser && handleCount == o.handleCount;
  }
  std::string Describe() const {
    return "GDI " + std::to_string(gdi) + ", windows " + std::to_string(windows) + ", handles " +
           std::to_string(handles) + " (GetGuiResources " + std::to_string(guiGdi) + "/" + std::to_string(guiUser) +
           ", GetProcessHandleCount " + std::to_string(handleCount) + ")";
  }
};

// One entry of the GDI handle table, and where the PEB points to the table.
#if defined(_WIN64)
struct GdiHandleEntry {
  uint64_t object;
  uint32_t owner;
  uint16_t unique;
  uint8_t type;
  uint8_t flags;
  uint64_t user;
};
static_assert(sizeof(GdiHandleEntry) == 24);
constexpr size_t kPebGdiTableOffset = 0xF8;
#else
struct GdiHandleEntry {
  uint32_t object;
  uint32_t owner;
  uint16_t unique;
  uint8_t type;
  uint8_t flags;
  uint32_t user;
};
static_assert(sizeof(GdiHandleEntry) == 16);
constexpr size_t kPebGdiTableOffset = 0x94;
#endif
constexpr int kGdiTableEntries = 0x10000;

inline long CountGdiObjects() {
  auto* peb = reinterpret_cast<const uint8_t*>(NtCurrentTeb()->ProcessEnvironmentBlock);
  const auto* table = *reinterpret_cast<const GdiHandleEntry* const*>(peb + kPebGdiTableOffset);
  if (!table) return -1;
  long live = 0;
  for (int i = 0; i < kGdiTableEntries; ++i)
    if (table[i].type != 0) ++live;
  return live;
}

inline BOOL CALLBACK CountChild(HWND, LPARAM count) {
  ++*reinterpret_cast<long*>(count);
  return TRUE;
}

inline BOOL CALLBACK CountTopLevel(HWND window, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  ++*reinterpret_cast<long*>(count);
  EnumChildWindows(window, CountChild, count);
  return TRUE;
}

inline long CountWindows() {
  long count = 0;
  EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
       w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr)) {
    CountTopLevel(w, reinterpret_cast<LPARAM>(&count));
  }
  return count;
}

inline long CountHandles() {
  long count = 0;
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

inline ObjectCounts CountObjects() {
  ObjectCounts c;
  c.gdi = CountGdiObjects();
  c.windows = CountWindows();
  c.handles = CountHandles();
  c.guiGdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  c.guiUser = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  GetProcessHandleCount(GetCurrentProcess(), &c.handleCount);
  return c;
}

}  // namespace objtest
