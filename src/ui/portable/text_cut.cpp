/*
 * Shortens a text without splitting a CR LF pair: "ab\r\n" cut at 3 gives "ab".
 */
#include "portable/text_cut.h"

std::string CutText(const std::string& text, std::size_t maxChars) {
  if (text.size() <= maxChars) return text;
  std::size_t length = maxChars;
  // text[length] exists here because the text is longer than maxChars.
  if (length > 0 && text[length - 1] == '\r' && text[length] == '\n') --length;
  return text.substr(0, length);
}
