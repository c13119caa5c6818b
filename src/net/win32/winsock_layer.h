// What every object of the socket layer shares: the hidden window that
// receives the socket and lookup messages, the handler table that routes
// them to objects, and the message pump on which every wait rests.
//
// The layer is used on one thread at a time. Each thread that uses it gets
// a hidden window of its own, since a window's messages reach only the
// thread that made it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

class CWinsockUser;

inline constexpr UINT WM_SOCKET_EVENT = WM_USER + 1;
inline constexpr UINT WM_LOOKUP_DONE = WM_USER + 2;
inline constexpr char kHiddenWindowClass[] = "OrlensWindow";

// Kinds of handler-table entries.
inline constexpr int kSocketEvents = 0;
inline constexpr int kLookupCompletion = 1;
inline constexpr int kHandlerTableSize = 10;

// A socket or a lookup request handle, kept at the platform's full width.
using LayerHandle = UINT_PTR;

// Appends (handle, kind, object) unless an entry for (handle, kind) exists;
// throws CWinsockErr when all entries are in use.
void AddHandler(LayerHandle handle, CWinsockUser* object, int kind);
// Removes the entry for (handle, kind) if it belongs to object; later
// entries move down. Never fails.
void RemoveHandler(LayerHandle handle, int kind, CWinsockUser* object);
// The first entry for (handle, kind), or null.
CWinsockUser* FindHandler(LayerHandle handle, int kind);
int HandlerCount();

// Drops the socket events still queued for handle, which belong to a closed
// socket whose handle value a new socket now has (Windows reuses them), so
// they never reach the new one's handler. Other queued events keep their
// order. Call before the new socket asks for events.
void DiscardQueuedSocketEvents(LayerHandle handle);

// Sees each message a wait of this thread takes before it is dispatched,
// and returns true when it dealt with the message itself. The socket layer
// knows no windows but its own: the layer above gives the filter that hands
// a modeless dialog its keys (Tab, Escape) while a transaction waits.
using MessageFilter = bool (*)(MSG& message);

// Installs filter for the calling thread's waits (null: every message is
// dispatched) and returns the one it replaces.
MessageFilter SetMessageFilter(MessageFilter filter);

// Installs a filter for its lifetime, then puts the previous one back.
class CScopedMessageFilter {
 public:
  explicit CScopedMessageFilter(MessageFilter filter) : previous_(SetMessageFilter(filter)) {}
  ~CScopedMessageFilter() { SetMessageFilter(previous_); }
  CScopedMessageFilter(const CScopedMessageFilter&) = delete;
  CScopedMessageFilter& operator=(const CScopedMessageFilter&) = delete;

 private:
  MessageFilter previous_;
};

// Takes one message of the calling thread's queue (waiting for one) and
// dispatches it, unless the thread's message filter takes it. A quit
// message is not dispatched: it is kept (see QuitPending) and every wait
// then ends as if aborted.
void PumpOneMessage();

// True once a wait of this thread has taken a quit message off the queue.
bool QuitPending();
// Posts the kept quit message again, so that the host's own loop sees it.
// Exports call it before they return.
void RepostPendingQuit();

// The calling thread's hidden window, made (with its class) on first use;
// null when it cannot be made.
HWND HiddenWindow();
// The same, or CWinsockErr when there is none: no request may go to a
// window whose messages nobody would pump.
HWND RequireHiddenWindow();
