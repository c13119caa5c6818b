/*
 * Counts the process's live socket-layer objects under one mutex, starting Windows Sockets when
 * the count leaves 0 and cleaning up when it returns there.
 */
#include "winsock_user.h"

#include <mutex>

#include "winsock_layer.h"

namespace {

std::mutex startupLock;
int startupReferences = 0;

void TakeStartupReference() {
  {
    std::lock_guard<std::mutex> guard(startupLock);
    if (startupReferences == 0) {
      WSADATA data;
      if (WSAStartup(MAKEWORD(1, 1), &data) != 0) throw CWinsockErr();
    }
    // Counted only after a successful start-up, so a throw above leaves the count at 0.
    ++startupReferences;
  }
  if (HiddenWindow() != nullptr) return;
  // No window, no layer: the reference goes back rather than leak.
  std::lock_guard<std::mutex> guard(startupLock);
  // A constructor that throws gets no destructor call, so the count is lowered here.
  if (--startupReferences == 0) WSACleanup();
  throw CWinsockErr();
}

}  // namespace

CWinsockUser::CWinsockUser() { TakeStartupReference(); }

// The copy starts with failed_ false, whatever the source holds.
CWinsockUser::CWinsockUser(const CWinsockUser&) { TakeStartupReference(); }

CWinsockUser::~CWinsockUser() {
  std::lock_guard<std::mutex> guard(startupLock);
  if (--startupReferences == 0) WSACleanup();  // its failure has nobody to tell
}

int CWinsockUser::StartupReferences() {
  std::lock_guard<std::mutex> guard(startupLock);
  return startupReferences;
}

void CWinsockUser::RaiseIfFailed() {
  if (failed_) throw CWinsockErr();
}
