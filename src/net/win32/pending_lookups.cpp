/*
 * Keeps the buffers of started lookups in one process-wide map, guarded by a mutex. The caller
 * owns what NewLookupBuffer returns until KeepLookupBuffer takes it over; from then on
 * ReleaseLookupBuffer frees it.
 */
#include "pending_lookups.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "winsock_err.h"

namespace {

std::mutex lock;

std::map<LayerHandle, std::unique_ptr<LookupBuffer>>& Pending() {
  static auto* pending = new std::map<LayerHandle, std::unique_ptr<LookupBuffer>>;
  return *pending;  // never destroyed: a late message may still come at exit
}

}  // namespace

LookupBuffer* NewLookupBuffer() {
  auto* buffer = new (std::nothrow) LookupBuffer;
  if (buffer == nullptr) throw CWinsockErr();
  return buffer;
}

void DeleteLookupBuffer(LookupBuffer* buffer) { delete buffer; }

void KeepLookupBuffer(LayerHandle request, LookupBuffer* buffer) {
  // Owned before the lock and the insertion, as either may throw and the buffer must then be
  // freed.
  std::unique_ptr<LookupBuffer> owned(buffer);
  std::lock_guard<std::mutex> guard(lock);
  Pending()[request] = std::move(owned);
}

// The pointer leads into the kept buffer, so it must not be used after ReleaseLookupBuffer.
const hostent* LookupHostEntry(LayerHandle request) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = Pending().find(request);
  if (it == Pending().end()) return nullptr;
  return reinterpret_cast<const hostent*>(it->second->bytes);
}

void ReleaseLookupBuffer(LayerHandle request) {
  std::lock_guard<std::mutex> guard(lock);
  Pending().erase(request);
}

int PendingLookupCount() {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(Pending().size());
}
