/*
 * Cuts code page 932 text to a byte limit, stepping two bytes at each lead byte so no character is
 * split.
 */
#include "platform/codepage.h"

namespace nomvex::platform {

std::string_view CutCp932(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t i = 0;
  while (i < max_bytes) {
    size_t width = IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    if (i + width > max_bytes) break;
    i += width;
  }
  return text.substr(0, i);
}

}  // namespace nomvex::platform
