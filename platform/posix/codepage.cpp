// Code page 932 through iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace nomvex::platform {
namespace {

// Runs `in` through iconv from `from` to `to`, and gives the input back unchanged when the
// converter cannot be opened. Each unit iconv rejects becomes one `replacement`, and `skip_bytes`
// of input are skipped past it.
std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement, size_t skip_bytes) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  // Room for twice the input plus 8, so 10 bytes start with 28.
  out.resize(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t used = 0;
  while (src_left > 0) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // When the output is full the room is doubled and iconv resumes where it stopped, with
      // `used` marking the bytes already written.
      out.resize(out.size() * 2);
    } else {
      // EILSEQ or EINVAL: replace one unit and carry on.
      out.resize(used);
      out.append(replacement);
      used = out.size();
      size_t n = std::min(skip_bytes, src_left);
      src += n;
      src_left -= n;
      // Fresh room for the rest of the input, sized as at the start.
      out.resize(used + src_left * 2 + 8);
    }
  }
  out.resize(used);
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ToCp932(std::string_view utf8) {
  return Convert("CP932", "UTF-8", utf8, "?", 1);
}

std::string FromCp932(std::string_view cp932) {
  return Convert("UTF-8", "CP932", cp932, "\xEF\xBF\xBD", 1);
}

}  // namespace nomvex::platform
