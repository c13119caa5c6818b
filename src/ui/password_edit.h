#pragma once
// A password edit keeps its text to its own thread: WM_GETTEXT,
// WM_GETTEXTLENGTH and EM_GETLINE sent from any other thread or process (a
// window spying on the dialog) get an empty text, as Windows does for
// password edits read from another process. The dialog's own data exchange
// runs on the dialog's thread and reads the text as usual.
#include <windows.h>

// Installs the guard on an edit with ES_PASSWORD; false when it could not.
bool GuardPasswordEdit(HWND edit);
