#pragma once
// Cutting a typed text to the size a stored field holds.
#include <cstddef>
#include <string>

// The first maxChars characters of text. A cut that would end between the
// CR and the LF of a line break ends before the break instead, so no lone CR
// is stored.
std::string CutText(const std::string& text, std::size_t maxChars);
