// The scan: bytes classified 64 at a time into masks, and the number rule
// (a run of digits, quotes and hyphens skipped) found in them.  From a "+"
// on, a line is left to FindNumberRun, which also reads "+81" numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The scan is compiled a second time for processors with AVX2 and BMI, picked
// once at start-up; their shorter instructions make it a few percent faster.
// (Not under the thread sanitizer: the pick runs before its runtime does.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define NOMVEX_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define NOMVEX_CLONES
#endif

namespace nomvex::annotation {

enum : unsigned char { kOther, kDigit, kSkip };

inline constexpr auto kClass = [] {
  std::array<unsigned char, 256> c{};
  for (int d = '0'; d <= '9'; ++d) c[d] = kDigit;
  c['"'] = kSkip;
  c['-'] = kSkip;
  return c;
}();

// A number starts "0X0" (090, 080, 070, 060), X never 0: no number starts
// "00", as the zero-padded counts and codes beside numbers in a file do.
inline bool Prefix0X0(const char* first7) {
  return first7[0] == '0' && first7[1] != '0' && first7[2] == '0';
}

inline bool Qualifies(size_t digits, const char* first7) {
  return digits >= 7 && Prefix0X0(first7);
}

// Whether a qualifying run is a mobile number: 11 digits in 060, 070, 080
// or 090, but not 0800 (toll-free).  The first mobile number of a line
// decides it, so that an IP phone, a toll-free or M2M number, or a postal
// code written without its mark before the mobile does not.
inline bool Mobile(size_t digits, const char* first7) {
  return digits == 11 && first7[1] >= '6' && !(first7[1] == '8' && first7[3] == '0');
}

// What a search of a line found: nothing, a qualifying run that is no
// mobile number (which decides only a line without one), or a mobile number.
enum class RunKind { kNone, kOther, kMobile };

// FindNumberRun, telling what decided the line.
RunKind FindRun(std::string_view line, char first7[7], bool utf8 = false);
// Whether text, which starts with "+", starts a "+81" number
// (FindPlus81Number, in ASCII), and of which kind.
RunKind Plus81Kind(std::string_view text, char first7[7]);

// Whether the digit that `back(1)` comes right before follows "〒" and at
// most one space, ASCII or ideographic (as Japanese address fields are
// typed): it starts a postal code ("〒090-8501"), never a number.  back(k)
// is the k-th byte before that digit, 0 before the line's start; "〒" is
// 0x81 0xA7 in Shift-JIS, E3 80 92 in UTF-8, the ideographic space 0x81 0x40
// and E3 80 80.  At most kPostalBack bytes are looked back.
inline constexpr size_t kPostalBack = 6;
template <class Back>
[[gnu::always_inline]] inline bool AfterPostalMark(Back back, bool utf8) {
  const unsigned char b1 = back(1);
  size_t k = 1;
  if (b1 == ' ') {
    k = 2;
  } else if (b1 < 0x80 && (utf8 || b1 != 0x40)) {
    return false;  // the common case: a comma or the like before the digit
  } else if (utf8 ? b1 == 0x80 && back(2) == 0x80 && back(3) == 0xE3
                  : b1 == 0x40 && back(2) == 0x81) {
    k = utf8 ? 4 : 3;
  }
  if (utf8) return back(k) == 0x92 && back(k + 1) == 0x80 && back(k + 2) == 0xE3;
  return back(k) == 0xA7 && back(k + 1) == 0x81;
}

// The same for the digit at `at` of a line that starts at `line`.
[[gnu::always_inline]] inline bool PostalCodeAt(const char* line, size_t at, bool utf8) {
  return AfterPostalMark(
      [=](size_t k) { return k <= at ? static_cast<unsigned char>(line[at - k]) : 0; }, utf8);
}

// How far past its "+" the plain rule reads a "+81" number, the "+"
// counted: far more than any such number takes, and a bound on what an
// over-long line holds back.
inline constexpr size_t kPlus81Reach = 64;

// Where the next "+" of p[0, size) stands from `from` on; size when none is
// left.  A line with one may hold a "+81" number, for the byte-wise rule.
inline size_t NextPlus(const char* p, size_t from, size_t size) {
  const void* at = from < size ? std::memchr(p + from, '+', size - from) : nullptr;
  return at ? static_cast<size_t>(static_cast<const char*>(at) - p) : size;
}

// A qualifying run's first seven digits are "0", a digit, "0" and four
// digits: the five free digits make a number's key, below 100,000.
inline constexpr uint32_t kKeys = 100000;

inline uint32_t KeyOf(const char digits[7]) {
  return static_cast<uint32_t>(digits[1] - '0') * 10000 + (digits[3] - '0') * 1000 +
         (digits[4] - '0') * 100 + (digits[5] - '0') * 10 + (digits[6] - '0');
}

inline void DigitsOf(uint32_t key, char digits[7]) {
  digits[0] = digits[2] = '0';
  digits[1] = static_cast<char>('0' + key / 10000);
  for (int i = 6; i >= 3; --i, key /= 10) digits[i] = static_cast<char>('0' + key % 10);
}

// Bit i of `digit` is set for a digit at p[i], of `other` for a byte that
// ends a run (the LF and the CR among them), of `lf` for an LF; n is 1 to
// 64.  No byte past n is read: from 16 bytes on, the last 16-byte load ends
// at n and its mask is shifted into place.
struct Masks {
  uint64_t digit = 0, other = 0, lf = 0;
  uint64_t comma = 0, quote = 0;  // only from Classify64<true>; comma: the delimiter
  uint64_t colon = 0;             // likewise
};

inline Masks Classify(const char* p, size_t n) {
  Masks m;
#ifdef __SSE2__
  if (n >= 16) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const __m128i quote = _mm_set1_epi8('"'), hyphen = _mm_set1_epi8('-');
    const __m128i newline = _mm_set1_epi8('\n');
    for (size_t at = 0; at < n; at += 16) {
      size_t from = at + 16 <= n ? at : n - 16;  // the last block overlaps
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
      __m128i d = _mm_sub_epi8(v, zero);
      __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
      __m128i is_skip = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, hyphen));
      const unsigned drop = static_cast<unsigned>(at - from);  // bytes already counted
      uint64_t digit = static_cast<uint32_t>(_mm_movemask_epi8(is_digit)) >> drop;
      uint64_t kept = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_skip)));
      uint64_t other = (~kept & 0xFFFF) >> drop;
      uint64_t lf = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))) >> drop;
      m.digit |= digit << at;
      m.other |= other << at;
      m.lf |= lf << at;
    }
    return m;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (kClass[c] == kDigit) m.digit |= 1ull << i;
    if (kClass[c] == kOther) m.other |= 1ull << i;
    if (c == '\n') m.lf |= 1ull << i;
  }
  return m;
}

// All 64 bytes at p are readable.  kCsv: delimiters, quotes and colons too,
// for a chosen column.
template <bool kCsv = false>
[[gnu::always_inline]] inline Masks Classify64(const char* p, char delimiter = ',') {
#ifdef __SSE2__
  // Each 16 bytes: a digit is below "0" + 10 once "0" is taken away, as a
  // signed compare after moving "0" to the bottom of the signed range.
  const __m128i bias = _mm_set1_epi8(static_cast<char>('0' + 128));
  const __m128i ten = _mm_set1_epi8(-128 + 10);
  const __m128i quote = _mm_set1_epi8('"'), hyphen = _mm_set1_epi8('-');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(delimiter), colon = _mm_set1_epi8(':');
  uint64_t digit = 0, kept = 0, lf = 0, commas = 0, quotes = 0, colons = 0;
  auto block = [&](int at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i is_digit = _mm_cmplt_epi8(_mm_sub_epi8(v, bias), ten);
    const __m128i is_quote = _mm_cmpeq_epi8(v, quote);
    const __m128i is_skip = _mm_or_si128(is_quote, _mm_cmpeq_epi8(v, hyphen));
    auto bits = [](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)));
    };
    digit |= bits(is_digit) << at;
    kept |= bits(_mm_or_si128(is_digit, is_skip)) << at;
    lf |= bits(_mm_cmpeq_epi8(v, newline)) << at;
    if constexpr (kCsv) {
      commas |= bits(_mm_cmpeq_epi8(v, comma)) << at;
      quotes |= bits(is_quote) << at;
      colons |= bits(_mm_cmpeq_epi8(v, colon)) << at;
    }
  };
  block(0);
  block(16);
  block(32);
  block(48);
  return {digit, ~kept, lf, commas, quotes, colons};
#else
  Masks m = Classify(p, 64);
  if constexpr (kCsv) {
    for (int i = 0; i < 64; ++i) {
      m.comma |= static_cast<uint64_t>(p[i] == delimiter) << i;
      m.quote |= static_cast<uint64_t>(p[i] == '"') << i;
      m.colon |= static_cast<uint64_t>(p[i] == ':') << i;
    }
  }
  return m;
#endif
}

// Bits from `from` up (none when from is 64).
inline uint64_t From(size_t from) { return from >= 64 ? 0 : ~0ull << from; }

// Bit i set where the quotes up to and including bit i are odd in number:
// from each opening quote up to (not including) its closing one.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bits of CSV field `column` (1-based) of a line that lies whole in one
// window (`in_line`), as CsvField finds it: commas outside double quotes part
// the fields.  0 when the line has fewer fields.
[[gnu::always_inline]] inline uint64_t FieldBits(const Masks& m, uint64_t in_line, size_t column) {
  const uint64_t inside = PrefixXor(m.quote & in_line);
  uint64_t parts = m.comma & in_line & ~inside;
  size_t start = 0;
  for (size_t k = 1; k < column; ++k, parts &= parts - 1) {
    if (!parts) return 0;
    start = static_cast<size_t>(__builtin_ctzll(parts)) + 1;
  }
  const uint64_t before_end = parts ? (parts & (0 - parts)) - 1 : in_line;
  return before_end & From(start);
}

// Whether the masks cannot tell a line's fields as CsvField does: a quote
// that opens by the count of quotes but does not follow a delimiter, a quote
// or the line's start is a plain character there, and so is one that never
// closes.  (A colon may join
// several numbers in one field.)  The line starts at bit 0.
[[gnu::always_inline]] inline bool FieldsNeedBytes(const Masks& m, uint64_t in_line) {
  const uint64_t quote = m.quote & in_line;
  const uint64_t inside = PrefixXor(quote);
  const uint64_t parts = quote | (m.comma & in_line);
  // An odd count of quotes leaves one open: a plain character, for the
  // bytes to tell.
  return ((quote & inside & ~((parts << 1) | 1)) | (m.colon & in_line)) != 0 ||
         (__builtin_popcountll(quote) & 1);
}

// The state of the line being scanned, carried from one 64-byte window to
// the next: the run in progress and whether the line is decided.  A mobile
// number decides it at once; the first other qualifying run is kept, to
// decide the line when no mobile number follows (Decide).
struct LineScan {
  size_t digits = 0;  // of the run in progress, counted up to 12
  char first7[7];
  bool found = false;     // a mobile number: first7 holds it
  bool fallback = false;  // the first other qualifying run: in other7
  char other7[7];
  bool utf8 = false;    // which bytes make "〒"
  bool postal = false;  // the run in progress is a postal code
  // The last bytes before the window, the nearest last; 0 before the line.
  unsigned char before[kPostalBack] = {};

  explicit LineScan(bool utf8_text = false) : utf8(utf8_text) {}

  // Scans the first z bytes of a window.  A run that reaches z stays in
  // progress; the end of the line ends it (Finish).
  void Segment(const Masks& m, const char* window, size_t z) {
    Runs(m, window, z);
    // Kept for a run that starts early in the next window.
    constexpr size_t n = kPostalBack;
    unsigned char last[n];
    for (size_t k = 1; k <= n; ++k)
      last[n - k] = k <= z ? static_cast<unsigned char>(window[z - k]) : before[n - (k - z)];
    for (size_t k = 0; k < n; ++k) before[k] = last[k];
  }
  // The run in progress ends here.
  void Finish() {
    if (Qualified()) Take(Mobile(digits, first7) ? RunKind::kMobile : RunKind::kOther, first7);
    digits = 0;
  }
  // A number found apart from the windows (after a "+").
  void Take(RunKind kind, const char* digits7) {
    if (kind == RunKind::kMobile) {
      std::memcpy(first7, digits7, 7);
      found = true;
    } else if (kind == RunKind::kOther && !fallback) {
      std::memcpy(other7, digits7, 7);
      fallback = true;
    }
  }
  // The line has ended: without a mobile number its first qualifying run
  // decides it.  Whether it holds a number.
  bool Decide() {
    if (!found && fallback) {
      std::memcpy(first7, other7, 7);
      found = true;
    }
    return found;
  }
  bool Qualified() const { return Qualifies(digits, first7) && !postal; }

 private:
  void Runs(const Masks& m, const char* window, size_t z) {
    const uint64_t digit = m.digit & ~From(z), other = m.other & ~From(z);
    size_t at = 0;
    while (!found && at < z) {
      if (digits == 0) {  // no run yet: the next digit starts one
        uint64_t next = digit & From(at);
        if (!next) return;
        at = static_cast<size_t>(__builtin_ctzll(next));
        const size_t start = at;
        postal = AfterPostalMark(
            [&](size_t k) {
              return k <= start ? static_cast<unsigned char>(window[start - k])
                                : before[kPostalBack - (k - start)];
            },
            utf8);
      }
      uint64_t ender = other & From(at);
      size_t end = ender ? static_cast<size_t>(__builtin_ctzll(ender)) : z;
      for (uint64_t run = digit & From(at) & ~From(end); run && digits < 12; run &= run - 1) {
        if (digits < 7) first7[digits] = window[__builtin_ctzll(run)];
        ++digits;
      }
      if (!ender) return;
      Finish();
      at = end + 1;
    }
  }
};

// Takes the first run of digits off `digit` and gives its bits: bit i of
// `digit` is set for a digit at w[i], of `ender` for a byte that ends a
// run, and some ender follows every digit (the line's end is one).
[[gnu::always_inline]] inline uint64_t TakeRun(uint64_t& digit, uint64_t ender) {
  const uint64_t start = digit & (0 - digit);
  const uint64_t after = ender & (0 - start);  // the enders from the run on
  const uint64_t before_end = (after & (0 - after)) - 1;
  const uint64_t run = digit & before_end;
  digit &= ~before_end;
  return run;
}

// Set in a key when its run qualifies but is no mobile number.
inline constexpr int32_t kNotMobile = 1 << 20;

// Whether a qualifying run of these digit bits with this key is a mobile
// number (as Mobile tells): 11 digits, its key from 60000 on, not 0800.
[[gnu::always_inline]] inline bool MobileKey(int32_t key, uint64_t bits) {
  return __builtin_popcountll(bits) == 11 && key >= 60000 &&
         static_cast<uint32_t>(key - 80000) >= 1000;
}

// The key of the first qualifying run of `digit`, marked kNotMobile when
// it is no mobile number, or -1; the runs up to it are taken off `digit`.
// The masks as TakeRun has them, for a line that starts at w.
[[gnu::always_inline]] inline int32_t NextRun(uint64_t& digit, uint64_t ender, const char* w,
                                              bool utf8) {
  while (digit) {
    const uint64_t r0 = TakeRun(digit, ender);
    // The run's first seven digits, lowest bit first.
    const uint64_t r1 = r0 & (r0 - 1), r2 = r1 & (r1 - 1), r3 = r2 & (r2 - 1);
    const uint64_t r4 = r3 & (r3 - 1), r5 = r4 & (r4 - 1), r6 = r5 & (r5 - 1);
    if (r6 == 0) continue;  // fewer than seven
    auto at = [w](uint64_t r) { return w[__builtin_ctzll(r)] - '0'; };
    if (at(r0) != 0 || at(r1) == 0 || at(r2) != 0) continue;
    if (PostalCodeAt(w, static_cast<size_t>(__builtin_ctzll(r0)), utf8)) continue;
    const int32_t key = at(r1) * 10000 + at(r3) * 1000 + at(r4) * 100 + at(r5) * 10 + at(r6);
    return MobileKey(key, r0) ? key : key | kNotMobile;
  }
  return -1;
}

// The key of the number that decides a line that lies whole in one window:
// its first mobile number, else its first qualifying run (marked
// kNotMobile), or -1.  The first qualifying run is most often the mobile
// number itself, and the rest of the line is then not looked at.
[[gnu::always_inline]] inline int32_t FirstRun(uint64_t digit, uint64_t ender, const char* w,
                                               bool utf8) {
  const int32_t first = NextRun(digit, ender, w, utf8);
  if (!(first & kNotMobile) || first < 0) return first;
  for (int32_t key; (key = NextRun(digit, ender, w, utf8)) >= 0;)
    if (!(key & kNotMobile)) return key;
  return first;
}

// The length of a line without the CR that may end it.
inline size_t WithoutCr(const char* line, size_t length) {
  return length - (length > 0 && line[length - 1] == '\r');
}

}  // namespace nomvex::annotation
