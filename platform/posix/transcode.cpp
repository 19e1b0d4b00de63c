// UTF-16 <-> UTF-8: well-formed text converted here, a unit or byte at a
// time and eight ASCII characters a step; what is not (a lone surrogate, an
// invalid UTF-8 sequence, a character cut by the end of the data) is left
// to iconv, whose handling of it files written before rely on.  The locale's
// codeset from nl_langinfo.
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

class Iconv {
 public:
  // `unit`: the bytes skipped past what cannot be converted;
  // `replacement`: U+FFFD in the target encoding.
  Iconv(const char* to, const char* from, size_t unit, std::string_view replacement)
      : cd_(iconv_open(to, from)), unit_(unit), replacement_(replacement) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Appends the conversion of `in` to `out`; returns the bytes taken: all
  // but a character cut by the end of `in` when more follows (not `last`).
  size_t Convert(std::string_view in, bool last, std::string& out) {
    char* p = const_cast<char*>(in.data());
    size_t left = in.size();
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
    return in.size() - left;
  }

 private:
  iconv_t cd_;
  size_t unit_;
  std::string_view replacement_;
};

// The shared part: what the previous block left cut goes first, and the
// text from where the fast conversion stops, up to a character that cannot
// be part of a longer one (an ASCII one), goes to iconv.
class Filter : public ByteFilter {
 public:
  Filter(const char* to, const char* from, size_t unit, std::string_view replacement)
      : iconv_(to, from, unit, replacement) {}

  void Convert(std::string_view in, bool last, std::string& out) final {
    std::string_view src = in;
    if (!pending_.empty()) {
      pending_.append(in);
      src = pending_;
    }
    size_t at = 0;
    while (at < src.size()) {
      at += Fast(src.substr(at), out);
      if (at == src.size()) break;
      const size_t ascii = NextAscii(src, at);
      if (ascii == std::string_view::npos) {
        at += iconv_.Convert(src.substr(at), last, out);
        break;
      }
      // Nothing is cut before an ASCII character: iconv takes it all (and
      // is made to, should it still find a character cut there).
      const std::string_view part = src.substr(at, ascii - at);
      const size_t took = iconv_.Convert(part, false, out);
      at += took < part.size() ? took + iconv_.Convert(part.substr(took), true, out) : took;
    }
    std::string rest(src.substr(at));
    pending_ = std::move(rest);
  }

 protected:
  // Converts the well-formed text at the start of `in` into `out`; returns
  // the bytes taken, stopping before anything else or a cut character.
  virtual size_t Fast(std::string_view in, std::string& out) = 0;
  // Where the first ASCII character after the one at `at` ends; npos when
  // none does.
  virtual size_t NextAscii(std::string_view in, size_t at) const = 0;

 private:
  Iconv iconv_;
  std::string pending_;
};

template <bool kBigEndian>
class FromUtf16 final : public Filter {
 public:
  FromUtf16()
      : Filter("UTF-8", kBigEndian ? "UTF-16BE" : "UTF-16LE", 2, "\xEF\xBF\xBD") {}

 private:
  static unsigned Unit(const unsigned char* p) {
    return kBigEndian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
  }

  size_t Fast(std::string_view in, std::string& out) override {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size() & ~size_t{1};
    // A unit gives at most three bytes, a pair four.
    const size_t at = out.size();
    out.resize(at + n / 2 * 3);
    auto* d = reinterpret_cast<unsigned char*>(out.data() + at);
    size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
      const __m128i high = _mm_set1_epi16(static_cast<short>(kBigEndian ? 0x80FF : 0xFF80));
      while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) !=
            0xFFFF)
          break;
        if (kBigEndian) v = _mm_srli_epi16(v, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
        d += 8;
        i += 16;
      }
      if (i >= n) break;
#endif
      const unsigned u = Unit(p + i);
      if (u < 0x80) {
        *d++ = static_cast<unsigned char>(u);
        i += 2;
      } else if (u < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        d += 2;
        i += 2;
      } else if (u < 0xD800 || u >= 0xE000) {
        d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
        d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        d += 3;
        i += 2;
      } else {
        if (u >= 0xDC00 || i + 4 > n) break;  // a low surrogate alone; a pair cut
        const unsigned low = Unit(p + i + 2);
        if (low < 0xDC00 || low >= 0xE000) break;
        const unsigned c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        d[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        d[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        d[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        d[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        d += 4;
        i += 4;
      }
    }
    out.resize(static_cast<size_t>(reinterpret_cast<char*>(d) - out.data()));
    return i;
  }

  size_t NextAscii(std::string_view in, size_t at) const override {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    for (size_t i = at + 2; i + 2 <= in.size(); i += 2)
      if (Unit(p + i) < 0x80) return i + 2;
    return std::string_view::npos;
  }
};

template <bool kBigEndian>
class ToUtf16 final : public Filter {
 public:
  ToUtf16()
      : Filter(kBigEndian ? "UTF-16BE" : "UTF-16LE", "UTF-8", 1,
               kBigEndian ? "\xFF\xFD" : "\xFD\xFF") {}

 private:
  static void Put(unsigned char*& d, unsigned u) {
    d[kBigEndian ? 1 : 0] = static_cast<unsigned char>(u);
    d[kBigEndian ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    d += 2;
  }
  static bool Trail(unsigned char c) { return (c & 0xC0) == 0x80; }

  size_t Fast(std::string_view in, std::string& out) override {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    // A byte gives at most one unit; four bytes a pair.
    const size_t at = out.size();
    out.resize(at + n * 2);
    auto* d = reinterpret_cast<unsigned char*>(out.data() + at);
    size_t i = 0;
    while (i < n) {
#ifdef __SSE2__
      while (i + 8 <= n) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v)) break;
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         kBigEndian ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero));
        d += 16;
        i += 8;
      }
      if (i >= n) break;
#endif
      const unsigned c = p[i];
      if (c < 0x80) {
        Put(d, c);
        i += 1;
      } else if (c < 0xC2) {
        break;  // a trail byte alone, or an overlong form
      } else if (c < 0xE0) {
        if (i + 2 > n || !Trail(p[i + 1])) break;
        Put(d, ((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
        i += 2;
      } else if (c < 0xF0) {
        if (i + 3 > n || !Trail(p[i + 1]) || !Trail(p[i + 2])) break;
        const unsigned u = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        if (u < 0x800 || (u >= 0xD800 && u < 0xE000)) break;  // overlong; a surrogate
        Put(d, u);
        i += 3;
      } else if (c < 0xF5) {
        if (i + 4 > n || !Trail(p[i + 1]) || !Trail(p[i + 2]) || !Trail(p[i + 3])) break;
        const unsigned u = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                           ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        if (u < 0x10000 || u > 0x10FFFF) break;
        Put(d, 0xD800 + ((u - 0x10000) >> 10));
        Put(d, 0xDC00 + ((u - 0x10000) & 0x3FF));
        i += 4;
      } else {
        break;
      }
    }
    out.resize(static_cast<size_t>(reinterpret_cast<char*>(d) - out.data()));
    return i;
  }

  size_t NextAscii(std::string_view in, size_t at) const override {
    for (size_t i = at + 1; i < in.size(); ++i)
      if (static_cast<unsigned char>(in[i]) < 0x80) return i + 1;
    return std::string_view::npos;
  }
};

}  // namespace

std::unique_ptr<ByteFilter> Utf16ToUtf8(bool big_endian) {
  if (big_endian) return std::make_unique<FromUtf16<true>>();
  return std::make_unique<FromUtf16<false>>();
}

std::unique_ptr<ByteFilter> Utf8ToUtf16(bool big_endian) {
  if (big_endian) return std::make_unique<ToUtf16<true>>();
  return std::make_unique<ToUtf16<false>>();
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace nomvex::platform
