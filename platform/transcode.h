// Text in UTF-16 (Excel's "Unicode text") turned into UTF-8 as it is read
// and back as it is written, so that everything between works on UTF-8
// bytes.  Fed in blocks of any size: a character cut by the end of a block
// waits for the next one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace nomvex::platform {

class ByteFilter {
 public:
  virtual ~ByteFilter() = default;
  // Appends the conversion of `in` to `out`.  With `last` nothing more
  // follows: what still waits is converted as it can be.  What cannot be
  // converted (a lone surrogate, a stray byte) becomes U+FFFD.
  virtual void Convert(std::string_view in, bool last, std::string& out) = 0;
};

// UTF-16 without its byte-order mark to UTF-8, and UTF-8 to UTF-16.
std::unique_ptr<ByteFilter> Utf16ToUtf8(bool big_endian);
std::unique_ptr<ByteFilter> Utf8ToUtf16(bool big_endian);

// Whether the user's locale writes text in UTF-8 (its LC_CTYPE codeset, as
// the program set it at start).  False on Windows, whose programs write
// code page 932 in Japan, and under the C locale.
bool LocaleIsUtf8();

}  // namespace nomvex::platform
