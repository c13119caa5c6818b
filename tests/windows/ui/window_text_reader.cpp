// Prints the text of a window of another process as WM_GETTEXT gives it:
// how a program spying on the component's dialogs would read them.
// Usage: window_text_reader HWND (the handle in decimal).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
  char text[1024] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                           &length))
    return 3;
  std::fwrite(text, 1, std::strlen(text), stdout);
  return 0;
}
