// --normalize over whole lines.  Most lines of a file hold no character that
// normalisation reads apart from the plain rule, and for them the masks give
// its answer as fast as without the option; only the others are read
// character by character.
#include "annotate/normalize_lines.h"

#include <cstring>

#include "annotate/lines.h"
#include "annotate/normalize.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nomvex::annotation {

size_t NextMark(const char* p, size_t from, size_t size, bool utf8) {
  auto mark = [&](size_t i) {
    const unsigned char a = static_cast<unsigned char>(p[i]);
    const unsigned char b = i + 1 < size ? static_cast<unsigned char>(p[i + 1]) : 0;
    const unsigned char c = i + 2 < size ? static_cast<unsigned char>(p[i + 2]) : 0;
    if (a == '+') return true;
    // UTF-8: U+FF0B-FF19 ("＋" to "９") and "〒"; Shift-JIS: "０"-"９", "＋", "〒".
    if (utf8) return (a == 0xEF && b == 0xBC && c >= 0x8B && c <= 0x99) || (a == 0xE3 && b == 0x80 && c == 0x92);
    return (a == 0x82 && b >= 0x4F && b <= 0x58) || (a == 0x81 && (b == 0x7B || b == 0xA7));
  };
  size_t i = from;
#ifdef __SSE2__
  auto is = [](__m128i v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
  // The marks of the 16 bytes at q, as bits.
  auto block = [&](const char* q) -> uint64_t {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    __m128i found = is(a, '+');
    if (utf8) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
      const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8(static_cast<char>(0x8B)));
      const __m128i wide = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(0x99 - 0x8B)), d);
      found = _mm_or_si128(found, _mm_and_si128(_mm_and_si128(is(a, 0xEF), is(b, 0xBC)), wide));
      found = _mm_or_si128(found, _mm_and_si128(_mm_and_si128(is(a, 0xE3), is(b, 0x80)), is(c, 0x92)));
    } else {
      const __m128i d = _mm_sub_epi8(b, _mm_set1_epi8(0x4F));
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
      found = _mm_or_si128(found, _mm_and_si128(is(a, 0x82), digit));
      found = _mm_or_si128(found, _mm_and_si128(is(a, 0x81), _mm_or_si128(is(b, 0x7B), is(b, 0xA7))));
    }
    return static_cast<uint32_t>(_mm_movemask_epi8(found));
  };
  // 64 bytes a step with one branch, which marks being rare is well
  // predicted: a branch for each 16 bytes was not.
  for (; i + 66 <= size; i += 64) {
    const uint64_t bits = block(p + i) | block(p + i + 16) << 16 | block(p + i + 32) << 32 |
                          block(p + i + 48) << 48;
    if (bits) return i + static_cast<size_t>(__builtin_ctzll(bits));
  }
  for (; i + 18 <= size; i += 16)
    if (const uint64_t bits = block(p + i)) return i + static_cast<size_t>(__builtin_ctzll(bits));
#endif
  for (; i < size; ++i)
    if (mark(i)) return i;
  return size;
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
  size_t mark = NextMark(p, 0, size, rule.utf8);
  for (size_t s = 0; s < size;) {
    if (batched == kBatch) copy_out();
    if (size - s >= 64) {
      const Masks m = Classify64(p + s);
      const size_t end = static_cast<size_t>(__builtin_ctzll(m.lf | 1ull << 63));
      if (m.lf) {
        const uint64_t in_line = (1ull << end) - 1;
        const uint32_t length = static_cast<uint32_t>(WithoutCr(p + s, end));
        int32_t key;
        char first7[7];
        if (s + end > mark) {
          key = FindNumber(std::string_view(p + s, length), rule, first7)
                    ? static_cast<int32_t>(KeyOf(first7))
                    : -1;
          mark = NextMark(p, s + end + 1, size, rule.utf8);
        } else if (!AfterGroup(p + s, m, in_line)) {
          key = FirstRun(m.digit & in_line, m.other | ~in_line, p + s, rule.utf8);
        } else {
          // Without a mark nothing before the first digit bears on the
          // line's number: the characters are read from there.
          const uint64_t digits = m.digit & in_line;
          const size_t from = static_cast<size_t>(__builtin_ctzll(digits | 1ull << 63));
          key = digits && FindNormalizedRun(std::string_view(p + s + from, length - from), rule.utf8, first7)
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
    if (mark < end) mark = NextMark(p, end + 1, size, rule.utf8);
    copy_out();
    AnnotateOneLine(std::string_view(p + s, WithoutCr(p + s, end - s)), rule, suffixes, out, counts);
    ++counts.read;
    s = end + 1;
  }
  copy_out();
  total.Add(counts);
}

}  // namespace nomvex::annotation
