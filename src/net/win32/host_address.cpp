#include "host_address.h"

#include <ws2tcpip.h>

#include "host_entry.h"
#include "pending_lookups.h"

namespace {

constexpr int kNoData = WSANO_DATA;               // 11004
constexpr int kHostNotFound = WSAHOST_NOT_FOUND;  // 11001

}  // namespace

CHostAddress::CHostAddress(const std::string& host, int port) : host_(host), port_(port) {}

CHostAddress::CHostAddress(const CHostAddress& other)
    : CWinsockUser(other),
      cancelled_(other.cancelled_),
      host_(other.host_),
      port_(other.port_),
      found_(other.found_),
      foundAddress_(other.foundAddress_),
      address_(other.address_),
      addressLength_(other.addressLength_),
      lookupDone_(other.lookupDone_) {}

CHostAddress::~CHostAddress() {
  if (entry_ != 0) RemoveHandler(entry_, kLookupCompletion, this);
}

sockaddr_in CHostAddress::Resolve() {
  if (addressLength_ != 0 || cancelled_) return address_;
  bool found = TakeDottedAddress();
  if (!found) found = LookupByName();
  if (cancelled_) return address_;
  if (!found) throw CWinsockErr();
  address_.sin_family = AF_INET;
  address_.sin_addr = foundAddress_;
  address_.sin_port = htons(static_cast<u_short>(port_ & 0xffff));
  addressLength_ = sizeof(sockaddr_in);
  return address_;
}

int CHostAddress::GetAddressLength() {
  if (addressLength_ == 0) Resolve();
  return cancelled_ ? 0 : addressLength_;
}

void CHostAddress::Cancel() {
  if (cancelled_) return;
  // Its failure means the lookup is over already; nothing is left to stop.
  if (request_ != 0) WSACancelAsyncRequest(reinterpret_cast<HANDLE>(request_));
  cancelled_ = TRUE;
}

// A dotted address is the address itself. Looking it up first (a reverse
// lookup, whose answer only repeats it) waited on the buyer's name server:
// seconds where that server is slow or unreachable, for nothing.
bool CHostAddress::TakeDottedAddress() {
  const unsigned long address = inet_addr(host_.c_str());
  if (address == INADDR_NONE) return false;
  foundAddress_.s_addr = address;
  return true;
}

bool CHostAddress::LookupByName() {
  if (cancelled_) return false;
  HWND window = RequireHiddenWindow();
  LookupBuffer* buffer = NewLookupBuffer();
  HANDLE request = WSAAsyncGetHostByName(window, WM_LOOKUP_DONE, host_.c_str(), buffer->bytes, kLookupBufferSize);
  return AwaitLookup(request, buffer);
}

bool CHostAddress::AwaitLookup(HANDLE request, LookupBuffer* buffer) {
  if (request == nullptr) {
    DeleteLookupBuffer(buffer);
    throw CWinsockErr();
  }
  const auto handle = reinterpret_cast<LayerHandle>(request);
  KeepLookupBuffer(handle, buffer);
  found_ = false;
  lookupDone_ = false;
  request_ = entry_ = handle;
  struct Entry {
    CHostAddress* self;
    ~Entry() {
      RemoveHandler(self->entry_, kLookupCompletion, self);
      self->request_ = self->entry_ = 0;
    }
  } entry{this};
  AddHandler(handle, this, kLookupCompletion);
  while (!lookupDone_) {
    if (cancelled_) break;
    if (QuitPending()) {
      Cancel();  // ends like an abort; the quit goes back to the host
      break;
    }
    PumpOneMessage();
  }
  RaiseIfFailed();
  return !cancelled_ && found_;
}

void CHostAddress::TakeHostEntry(const hostent* entry) {
  // An entry without an IPv4 address is a failed lookup, not address 0.
  if (FirstIPv4Address(entry, &foundAddress_)) {
    found_ = true;
  } else {
    MarkFailed();
  }
}

void CHostAddress::OnMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (static_cast<LayerHandle>(wParam) != request_) return;  // an older lookup's late answer
  lookupDone_ = true;
  const int error = WSAGETASYNCERROR(lParam);
  if (message != WM_LOOKUP_DONE) {
    MarkFailed();
  } else if (error == kNoData || error == kHostNotFound) {
    // found nothing; the next step decides
  } else if (error != 0) {
    MarkFailed();
  } else {
    TakeHostEntry(LookupHostEntry(request_));
  }
}
