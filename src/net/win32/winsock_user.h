// The base of every object of the socket layer. Each live object holds one
// reference on the Windows Sockets start-up; the first object of a thread
// also makes that thread's hidden window.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "winsock_err.h"

class CWinsockUser {
 public:
  // Takes a start-up reference and makes sure the calling thread has its
  // hidden window; throws CWinsockErr (holding no reference) when either
  // cannot be had.
  CWinsockUser();
  CWinsockUser(const CWinsockUser& other);
  // Assignment moves no reference: both objects keep their own.
  CWinsockUser& operator=(const CWinsockUser&) { return *this; }
  // Releases the reference; a failing clean-up is ignored, since a throwing
  // destructor would end the host.
  virtual ~CWinsockUser();

  // Called by the hidden window for this object's messages. It must not
  // throw: a failure is kept with MarkFailed and raised by the object's own
  // wait (the window procedure also catches anything that escapes).
  virtual void OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  void MarkFailed() noexcept { failed_ = true; }

  // Number of live objects, as the start-up reference count holds it.
  static int StartupReferences();

 protected:
  // Throws CWinsockErr when a handler of this object has failed; the
  // failure stays, so every later wait of the object fails too.
  void RaiseIfFailed();

 private:
  bool failed_ = false;
};
