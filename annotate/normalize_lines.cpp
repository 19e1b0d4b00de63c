// --normalize over whole lines.  Most lines of a file hold no character that
// normalisation reads apart from the plain rule, and for them the masks give
// its answer as fast as without the option; only the others are read
// character by character.
#include "annotate/normalize_lines.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nomvex::annotation {
namespace {

// Shift-JIS trail bytes after 0x81 that make a character normalisation
// reads: the ideographic space, "．", "ー", "―", "‐", "（", "）", "＋", "－",
// "〒".
inline bool Cp932Mark(unsigned char trail) {
  switch (trail) {
    case 0x40: case 0x44: case 0x5B: case 0x5C: case 0x5D:
    case 0x69: case 0x6A: case 0x7B: case 0x7C: case 0xA7:
      return true;
  }
  return false;
}

}  // namespace

bool NeedsNormalizing(const char* window, const Masks& m, uint64_t in_line, bool utf8) {
  uint64_t gap = 0, plus = 0, marks = 0;
#ifdef __SSE2__
  uint64_t lead81 = 0, lead82 = 0, wide_digit = 0, e3 = 0, x80 = 0, x83 = 0, xbc = 0;
  auto bits = [](__m128i x) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(x)));
  };
  for (int at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at));
    auto is = [&v](int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
    gap |= bits(_mm_or_si128(_mm_or_si128(is(' '), is('.')), _mm_or_si128(is('('), is(')')))) << at;
    plus |= bits(is('+')) << at;
    if (utf8) {
      // U+2010-2015 and U+2212 start E2, the full-width forms EF: rare
      // enough in text to send the line byte by byte whenever they stand.
      marks |= bits(_mm_or_si128(is(0xE2), is(0xEF))) << at;
      e3 |= bits(is(0xE3)) << at;
      x80 |= bits(is(0x80)) << at;
      x83 |= bits(is(0x83)) << at;
      xbc |= bits(is(0xBC)) << at;
    } else {
      marks |= bits(is(0xB0)) << at;  // "ｰ", or a trail byte: either way, to be safe
      lead81 |= bits(is(0x81)) << at;
      lead82 |= bits(is(0x82)) << at;
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(0x4F));
      wide_digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)) << at;
    }
  }
  if (utf8) {
    // U+3000-303F (the ideographic space, "〒") and "ー" (E3 83 BC).
    marks |= e3 & ((x80 >> 1) | ((x83 >> 1) & (xbc >> 2)));
  } else {
    marks |= lead82 & (wide_digit >> 1);  // "０" to "９"
    for (uint64_t b = lead81 & in_line; b; b &= b - 1) {
      const size_t i = static_cast<size_t>(__builtin_ctzll(b));
      if (i == 63 || Cp932Mark(static_cast<unsigned char>(window[i + 1]))) marks |= 1ull << i;
    }
  }
#else
  for (size_t i = 0; i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(window[i]);
    const unsigned char next = i < 63 ? static_cast<unsigned char>(window[i + 1]) : 0;
    if (c == ' ' || c == '.' || c == '(' || c == ')') gap |= 1ull << i;
    if (c == '+') plus |= 1ull << i;
    const bool mark = utf8 ? c == 0xE2 || c == 0xEF || (c == 0xE3 && (next == 0x80 || next == 0x83))
                           : c == 0xB0 || (c == 0x81 && (i == 63 || Cp932Mark(next))) ||
                                 (c == 0x82 && next >= 0x4F && next <= 0x58);
    if (mark) marks |= 1ull << i;
  }
#endif
  // A space, dot or parenthesis parts digit groups only beside a digit, a
  // dash or quote, or another of them; elsewhere it ends a run as any other
  // character does.
  const uint64_t joined = ~m.other | gap;
  const uint64_t parting = gap & ((joined << 1) | (joined >> 1));
  return ((parting | plus | marks) & in_line) != 0;
}

namespace {

// A short line waiting to be copied out with its suffix, as the plain rule
// batches them: the keys' answers are fetched together.
struct Found {
  const char* line;  // 64 bytes from here are readable
  uint32_t length;   // below 64, without the line end
  uint32_t key;      // then the suffix
};
constexpr uint32_t kNoNumber = ~uint32_t{0};

}  // namespace

NOMVEX_CLONES void AnnotateNormalized(std::string_view lines, const NumberRule& rule,
                                      Suffixes& suffixes, platform::TextWriter& out,
                                      LineCounts& total) {
  // Counted here and added at the end: the output's bytes may alias the
  // caller's counts.
  LineCounts counts;
  const char* p = lines.data();
  const size_t size = lines.size();
  const bool all = suffixes.all();
  constexpr size_t kBatch = 256;
  Found found[kBatch];
  size_t batched = 0;
  auto copy_out = [&] {
    if (suffixes.keys_new())
      for (const Found* f = found; f != found + batched; ++f)
        if (f->key != kNoNumber) suffixes.PrefetchLookup(f->key);
    for (Found* f = found; f != found + batched; ++f)
      f->key = f->key == kNoNumber ? suffixes.NoNumber() : suffixes.Get(f->key);
    suffixes.EndBatch();
    for (const Found* f = found; f != found + batched; ++f) {
      counts.unknown += Suffixes::unknown(f->key);
      WritePadded(out, f->line, f->length, suffixes.View(f->key));
    }
    counts.written += batched;
    batched = 0;
  };
  for (size_t s = 0; s < size;) {
    if (batched == kBatch) copy_out();
    if (size - s >= 64) {
      const Masks m = Classify64(p + s);
      const size_t end = static_cast<size_t>(__builtin_ctzll(m.lf | 1ull << 63));
      if (m.lf) {
        const uint64_t in_line = (1ull << end) - 1;
        const uint32_t length = static_cast<uint32_t>(WithoutCr(p + s, end));
        int32_t key;
        if (!NeedsNormalizing(p + s, m, in_line, rule.utf8)) {
          key = FirstRun(m.digit & in_line, m.other | ~in_line, p + s, rule.utf8);
        } else {
          char first7[7];
          key = FindNumber(std::string_view(p + s, length), rule, first7)
                    ? static_cast<int32_t>(KeyOf(first7))
                    : -1;
        }
        if (key >= 0) {
          const uint32_t k = static_cast<uint32_t>(key & ~kNotMobile);
          found[batched++] = {p + s, length, k};
          suffixes.Prefetch(k);
        } else if (all) {
          found[batched++] = {p + s, length, kNoNumber};
        }
        ++counts.read;
        s += end + 1;
        continue;
      }
    }
    // A long line, or one near the end of the data: the lines before it go
    // out first, then it on its own.
    const char* lf = static_cast<const char*>(std::memchr(p + s, '\n', size - s));
    if (!lf && size - s == 1 && p[s] == '\r') break;  // a CR at the very end is no line
    const size_t end = lf ? static_cast<size_t>(lf - p) : size;
    const std::string_view line(p + s, WithoutCr(p + s, end - s));
    char first7[7];
    const bool has = FindNumber(line, rule, first7);
    if (has || all) {
      copy_out();
      out.Write(line);
      const uint32_t suffix = has ? suffixes.Get(KeyOf(first7)) : suffixes.NoNumber();
      out.Write(suffixes.View(suffix));
      ++counts.written;
      if (has) counts.unknown += Suffixes::unknown(suffix);
    }
    ++counts.read;
    s = end + 1;
  }
  copy_out();
  total.Add(counts);
}

}  // namespace nomvex::annotation
