// UTF-16 <-> UTF-8 through iconv; the locale's codeset from nl_langinfo.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

class IconvFilter : public ByteFilter {
 public:
  // `unit`: the bytes skipped past what cannot be converted;
  // `replacement`: U+FFFD in the target encoding.
  IconvFilter(const char* to, const char* from, size_t unit, std::string_view replacement)
      : cd_(iconv_open(to, from)), unit_(unit), replacement_(replacement) {}
  ~IconvFilter() override {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }

  void Convert(std::string_view in, bool last, std::string& out) override {
    // What the previous block left cut goes first.
    std::string_view src = in;
    if (!pending_.empty()) {
      pending_.append(in);
      src = pending_;
    }
    char* p = const_cast<char*>(src.data());
    size_t left = src.size();
    size_t used = out.size();
    while (left > 0) {
      out.resize(used + left * 2 + 16);
      char* dst = out.data() + used;
      size_t room = out.size() - used;
      const size_t rc = cd_ == reinterpret_cast<iconv_t>(-1)
                            ? (errno = EILSEQ, static_cast<size_t>(-1))
                            : iconv(cd_, &p, &left, &dst, &room);
      const int err = errno;
      used = out.size() - room;
      if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
      if (err == EINVAL && !last) break;  // cut by the block's end: waits
      out.resize(used);
      out.append(replacement_);
      used = out.size();
      // A character cut by the end of the data is one replacement.
      const size_t skip = err == EINVAL ? left : std::min(unit_, left);
      p += skip;
      left -= skip;
    }
    out.resize(used);
    std::string rest(p, left);
    pending_ = std::move(rest);
  }

 private:
  iconv_t cd_;
  size_t unit_;
  std::string_view replacement_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<ByteFilter> Utf16ToUtf8(bool big_endian) {
  return std::make_unique<IconvFilter>("UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE", 2,
                                       "\xEF\xBF\xBD");
}

std::unique_ptr<ByteFilter> Utf8ToUtf16(bool big_endian) {
  return std::make_unique<IconvFilter>(big_endian ? "UTF-16BE" : "UTF-16LE", "UTF-8", 1,
                                       big_endian ? "\xFF\xFD" : "\xFD\xFF");
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace nomvex::platform
