// The buyer's sentence for a record field that has no room, shared by the
// request record and the card data block.
#pragma once

#include <cstddef>
#include <string>

#include "purchase_order.h"

inline CRecordFieldTooLong FieldTooLong(const char* name, size_t limit) {
  return CRecordFieldTooLong(std::string("The ") + name + " is too long: it can have at most " +
                             std::to_string(limit) + " characters.");
}
