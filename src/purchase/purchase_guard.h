#pragma once
// One purchase at a time. The dialogs and the progress window leave the
// host's windows enabled, so the host's Buy button can be pressed again while
// a purchase runs; its handler then calls Buy on the same thread, inside the
// running one's message loop. That second call must not start: it would
// charge the card twice and overwrite the session's component-wide state.

// True while a Buy is running on this thread.
bool PurchaseInProgress();

// Marks a purchase as running for its lifetime.
class CPurchaseInProgress {
 public:
  CPurchaseInProgress();
  ~CPurchaseInProgress();
  CPurchaseInProgress(const CPurchaseInProgress&) = delete;
  CPurchaseInProgress& operator=(const CPurchaseInProgress&) = delete;
};
