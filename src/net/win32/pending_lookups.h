// Buffers of the asynchronous lookups under way, kept by request handle.
// Windows Sockets writes a lookup's host entry into its buffer just before
// it posts the completion message, and a cancel may not stop it (Wine's
// cancel does nothing), so a buffer lives here until that message has been
// handled, never inside an object that may die first.
#pragma once

#include <winsock2.h>

#include "winsock_layer.h"

inline constexpr int kLookupBufferSize = MAXGETHOSTSTRUCT;

struct LookupBuffer {
  alignas(hostent) char bytes[kLookupBufferSize];
};

// A fresh buffer, not yet kept; throws CWinsockErr when memory runs out.
LookupBuffer* NewLookupBuffer();
void DeleteLookupBuffer(LookupBuffer* buffer);
// Hands the buffer of a started request to the list.
void KeepLookupBuffer(LayerHandle request, LookupBuffer* buffer);
// The host entry of a completed request, null when none is kept for it.
const hostent* LookupHostEntry(LayerHandle request);
// Frees the buffer once the completion message has been handled.
void ReleaseLookupBuffer(LayerHandle request);
int PendingLookupCount();
