/*
 * Turns a caught exception into the text the buyer sees and shows it in a message box. The
 * exception travels as a std::exception_ptr, which the helpers rethrow inside their own try blocks
 * to sort it by type. Registry failures get a reason naming the key, others a general one.
 */
#include "purchase/flow_failure.h"

#include <windows.h>

#include <new>

#include "registry/registry_errors.h"
#include "registry/registry_root.h"

namespace {

// Every export has set the root before anything can fail.
std::string InRoot(const char* what) {
  return std::string(what) + " HKEY_LOCAL_MACHINE\\" + ProductRootKeyPath() + ".";
}

// An exception thrown while a handler builds its text is not caught by the catch-all beside it; it
// leaves the function.
std::string RegistryReason(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CRegistryECreate&) {
    return InRoot("Windows could neither open nor create the registry key");
  } catch (const CRegistryESet&) {
    return InRoot("Windows refused to store a value under the registry key");
  } catch (const CRegistryEDel&) {
    return InRoot("Windows refused to delete a value under the registry key");
  } catch (const CRegistryEGet&) {
    return InRoot("A stored value could not be read under the registry key");
  } catch (const CRegistryError&) {
    return InRoot("The registry failed under the key");
  } catch (...) {
  }
  return {};
}

std::string OtherReason(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, whose handler would otherwise give the
    // library's what() text.
    return "Out of memory.";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "An unexpected error occurred.";
}

bool IsRegistryFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CRegistryError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

std::string FlowFailureText(std::exception_ptr failure) {
  if (IsRegistryFailure(failure)) return std::string(kStoreFailureText) + "\n" + RegistryReason(failure);
  return std::string(kFlowFailureText) + "\n" + OtherReason(failure);
}

// The pointer must not be null, as rethrowing a null one is undefined; std::current_exception()
// inside a handler meets this.
void ShowFlowFailure(std::exception_ptr failure) noexcept {
  try {
    const std::string text = FlowFailureText(failure);
    MessageBoxA(nullptr, text.c_str(), "Cartwell", MB_OK | MB_ICONEXCLAMATION);
  } catch (...) {
    // Not even the text could be made: the result 0 is all the host gets.
  }
}
