// Messages through gettext catalogues, converted with iconv to the
// terminal's encoding.
#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <string_view>

#include "platform/messages.h"

namespace nomvex::platform {
namespace {

constexpr const char* kDomain = "nomvex";

}  // namespace

void InitMessages(const std::string& locale_dir) {
  // Only what messages need: the language, and the encoding.  Every
  // category costs start-up time (C.UTF-8 is read from many files), and the
  // window sets the rest itself.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kDomain, locale_dir.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
  // The C library's own domain: strerror's reasons in UTF-8 too, so that
  // every text is converted for the terminal in one place.
  bind_textdomain_codeset("libc", "UTF-8");
}

const char* Tr(const char* msgid) { return dgettext(kDomain, msgid); }

std::string TerminalCodeset() {
  std::string codeset = nl_langinfo(CODESET);
  if (codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset.empty()) return {};
  return codeset;
}

std::string ToCodeset(std::string_view utf8, const std::string& codeset) {
  if (codeset.empty()) return std::string(utf8);
  iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  char buf[1024];
  char* src = const_cast<char*>(utf8.data());
  size_t left = utf8.size();
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // Not UTF-8 (EILSEQ), or cut off at the end (EINVAL): the byte as it is.
    out += *src++;
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);  // the shift back, for stateful codesets
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace nomvex::platform
