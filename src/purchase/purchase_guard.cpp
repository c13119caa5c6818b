#include "purchase/purchase_guard.h"

namespace {
// The exports are called from one thread (the host's), so a plain flag does.
bool running = false;
}  // namespace

bool PurchaseInProgress() { return running; }

CPurchaseInProgress::CPurchaseInProgress() { running = true; }

CPurchaseInProgress::~CPurchaseInProgress() { running = false; }
