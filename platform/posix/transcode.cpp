// UTF-16 <-> UTF-8: well-formed text converted here, a unit or byte at a
// time and ASCII text a step of 16 bytes; what is not (a lone surrogate, an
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
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>  // compiled for SSSE3 where it is used, picked at run time
#endif

#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NOMVEX_MIXED_UNITS 1
// For a step of ASCII and three-byte characters, where each of four units
// (as four bytes: its first UTF-8 byte, or itself, then the other two) puts
// its bytes in the output.
struct Shuffles {
  alignas(16) unsigned char pick[16][16];
  unsigned char length[16];
};
constexpr Shuffles kShuffles = [] {
  Shuffles s{};
  for (unsigned ascii = 0; ascii < 16; ++ascii) {
    unsigned n = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned bytes = (ascii >> k & 1) ? 1 : 3;
      for (unsigned b = 0; b < bytes; ++b) s.pick[ascii][n++] = static_cast<unsigned char>(4 * k + b);
    }
    s.length[ascii] = static_cast<unsigned char>(n);
    for (; n < 16; ++n) s.pick[ascii][n] = 0x80;  // zero
  }
  return s;
}();

// Eight units (little-endian) that are ASCII or characters of three UTF-8
// bytes (U+0800 to U+FFFF, no surrogate) to UTF-8 at `d`; returns the bytes
// written, or 0 when another unit is among them.  Up to 32 bytes are written.
__attribute__((target("ssse3"))) size_t MixedUnits(__m128i v, unsigned char* d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
  const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i other = _mm_or_si128(_mm_cmpeq_epi16(top, zero),
                                     _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
  if (_mm_movemask_epi8(_mm_andnot_si128(ascii, other))) return 0;
  const __m128i low6 = _mm_set1_epi16(0x3F), trail = _mm_set1_epi16(0x80);
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0));
  const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), low6), trail);
  const __m128i last = _mm_or_si128(_mm_and_si128(v, low6), trail);
  const __m128i first = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, lead));
  const __m128i two = _mm_or_si128(first, _mm_slli_epi16(middle, 8));
  const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ascii));
  const unsigned lo = (m & 1) | (m >> 1 & 2) | (m >> 2 & 4) | (m >> 3 & 8);
  const unsigned hi = (m >> 8 & 1) | (m >> 9 & 2) | (m >> 10 & 4) | (m >> 11 & 8);
  const auto pick = [](unsigned ascii4) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.pick[ascii4]));
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_shuffle_epi8(_mm_unpacklo_epi16(two, last), pick(lo)));
  d += kShuffles.length[lo];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_shuffle_epi8(_mm_unpackhi_epi16(two, last), pick(hi)));
  return kShuffles.length[lo] + kShuffles.length[hi];
}

bool HasMixedUnits() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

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
    const auto* p = reinterpret_cast<const unsigned char*>(src.data());
    const size_t n = src.size();
    size_t at = 0;
    while (at < n) {
      // A slice at a time through a buffer that stays in the cache.
      for (;;) {
        const size_t limit = std::min(n, at + kSlice);
        unsigned char* end = buffer_;
        at += Fast(p + at, n - at, limit - at, end);
        out.append(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(end - buffer_));
        if (at < limit || at == n) break;
      }
      if (at == n) break;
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
  static constexpr size_t kSlice = 4096;
  // Converts the well-formed characters of `p` that start before `limit`
  // (of `n` bytes) at `d`, which it moves past them; returns the bytes
  // taken, stopping before anything else or a character cut by `n`.  A
  // byte gives at most two, and up to 32 more may be written past the end.
  virtual size_t Fast(const unsigned char* p, size_t n, size_t limit, unsigned char*& d) = 0;
  // Where the first ASCII character after the one at `at` ends; npos when
  // none does.
  virtual size_t NextAscii(std::string_view in, size_t at) const = 0;

 private:
  unsigned char buffer_[kSlice * 2 + 64];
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

  size_t Fast(const unsigned char* p, size_t n, size_t limit, unsigned char*& out) override {
    n &= ~size_t{1};
    limit = std::min(limit, n);
    unsigned char* d = out;
    size_t i = 0;
    while (i < limit) {
#ifdef __SSE2__
      // Eight units a step while they are ASCII; then the ASCII ones that
      // lead the step.
      const __m128i high = _mm_set1_epi16(static_cast<short>(kBigEndian ? 0x80FF : 0xFF80));
      while (i + 16 <= n && i < limit) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned ascii = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())));
        if (kBigEndian) v = _mm_srli_epi16(v, 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
        if (ascii == 0xFFFF) {
          d += 8;
          i += 16;
          continue;
        }
        const unsigned lead = static_cast<unsigned>(__builtin_ctz(~ascii)) / 2;
        d += lead;
        i += lead * 2;
        break;
      }
      if (i >= limit) break;
#endif
#ifdef NOMVEX_MIXED_UNITS
      // Eight units of ASCII and three-byte characters (Japanese text).
      if (i + 16 <= n && HasMixedUnits()) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        if (const size_t wrote = MixedUnits(v, d)) {
          d += wrote;
          i += 16;
          continue;
        }
      }
#endif
      // One unit, and the non-ASCII ones after it.
      do {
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
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
          // The three bytes in one store; the fourth is written over next.
          const uint32_t w = 0x008080E0 | (u >> 12) | ((u << 2) & 0x3F00) | ((u & 0x3F) << 16);
          std::memcpy(d, &w, 4);
#else
          d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
          d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
          d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
#endif
          d += 3;
          i += 2;
        } else {
          if (u >= 0xDC00 || i + 4 > n) goto stop;  // a low surrogate alone; a pair cut
          const unsigned low = Unit(p + i + 2);
          if (low < 0xDC00 || low >= 0xE000) goto stop;
          const unsigned c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          d[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
          d[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
          d[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
          d[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
          d += 4;
          i += 4;
        }
      } while (i < limit && Unit(p + i) >= 0x80);
    }
  stop:
    out = d;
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
    const unsigned char unit[2] = {static_cast<unsigned char>(kBigEndian ? u >> 8 : u),
                                   static_cast<unsigned char>(kBigEndian ? u : u >> 8)};
    std::memcpy(d, unit, 2);
    d += 2;
  }
  static bool Trail(unsigned char c) { return (c & 0xC0) == 0x80; }

  size_t Fast(const unsigned char* p, size_t n, size_t limit, unsigned char*& out) override {
    unsigned char* d = out;
    size_t i = 0;
    while (i < limit) {
#ifdef __SSE2__
      // Sixteen bytes a step while they are ASCII; then the ASCII ones that
      // lead the step.
      while (i + 16 <= n && i < limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         kBigEndian ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         kBigEndian ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high == 0) {
          d += 32;
          i += 16;
          continue;
        }
        const unsigned lead = static_cast<unsigned>(__builtin_ctz(high));
        d += lead * 2;
        i += lead;
        break;
      }
      if (i >= limit) break;
#endif
      // One character, and the non-ASCII ones after it.
      do {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Three bytes (most of Japanese text) told and read in one load.
        if (i + 4 <= n) {
          uint32_t w;
          std::memcpy(&w, p + i, 4);
          if ((w & 0x00C0C0F0) == 0x008080E0) {
            const unsigned u = ((w & 0x0F) << 12) | ((w >> 2) & 0x0FC0) | ((w >> 16) & 0x3F);
            if (u >= 0x800 && u - 0xD800 >= 0x800) {  // not overlong, no surrogate
              Put(d, u);
              i += 3;
              continue;
            }
          }
        }
#endif
        const unsigned c = p[i];
        if (c < 0x80) {
          Put(d, c);
          i += 1;
        } else if (c < 0xC2) {
          goto stop;  // a trail byte alone, or an overlong form
        } else if (c < 0xE0) {
          if (i + 2 > n || !Trail(p[i + 1])) goto stop;
          Put(d, ((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
          i += 2;
        } else if (c < 0xF0) {
          if (i + 3 > n) goto stop;
          const unsigned t1 = p[i + 1], t2 = p[i + 2];
          if ((((t1 << 8) | t2) & 0xC0C0) != 0x8080) goto stop;
          const unsigned u = ((c & 0x0F) << 12) | ((t1 & 0x3F) << 6) | (t2 & 0x3F);
          if (u < 0x800 || (u >= 0xD800 && u < 0xE000)) goto stop;  // overlong; a surrogate
          Put(d, u);
          i += 3;
        } else if (c < 0xF5) {
          if (i + 4 > n || !Trail(p[i + 1]) || !Trail(p[i + 2]) || !Trail(p[i + 3])) goto stop;
          const unsigned u = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                             ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
          if (u < 0x10000 || u > 0x10FFFF) goto stop;
          Put(d, 0xD800 + ((u - 0x10000) >> 10));
          Put(d, 0xDC00 + ((u - 0x10000) & 0x3FF));
          i += 4;
        } else {
          goto stop;
        }
      } while (i < limit && p[i] >= 0x80);
    }
  stop:
    out = d;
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
