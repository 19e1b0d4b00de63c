#include "annotate/number_rule.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "annotate/convert.h"
#include "annotate/normalize.h"
#include "annotate/scan.h"

namespace nomvex {

namespace {

enum FieldState { kStart, kUnquoted, kQuoted, kQuoteSeen };

#ifdef __SSE2__
// Bit i set where p[i] is `byte`, for kWidth (16 to 64) bytes.
template <size_t kWidth>
[[gnu::always_inline]] inline uint64_t BytesAre(const char* p, __m128i byte) {
  uint64_t bits = 0;
  for (size_t at = 0; at < kWidth; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte)))} << at;
  }
  return bits;
}

// CsvField's blocks of kWidth bytes from i on, while they hold no quote:
// true with `field` once a block ends it.  No block starts inside quotes,
// so the delimiters before a block's first quote part fields whatever that
// quote turns out to be; then i is left at the start of the field around
// it, for the bytes from there on to be read one by one.
template <size_t kWidth>
[[gnu::always_inline]] inline bool FieldByBlocks(std::string_view line, size_t& i, size_t& column,
                                                 size_t& start, FieldState& state,
                                                 std::string_view& field, char delimiter,
                                                 bool& quote_met) {
  const __m128i delimiters = _mm_set1_epi8(delimiter), quotes = _mm_set1_epi8('"');
  for (; !quote_met && i + kWidth <= line.size(); i += kWidth) {
    uint64_t parts = BytesAre<kWidth>(line.data() + i, delimiters);
    const uint64_t quoted = BytesAre<kWidth>(line.data() + i, quotes);
    if (quoted) parts &= (quoted & (0 - quoted)) - 1;
    const size_t n = static_cast<size_t>(__builtin_popcountll(parts));
    if (n >= column) {
      for (; column > 1; --column, parts &= parts - 1)
        start = i + static_cast<size_t>(__builtin_ctzll(parts)) + 1;
      field = line.substr(start, i + static_cast<size_t>(__builtin_ctzll(parts)) - start);
      return true;
    }
    if (parts) {
      column -= n;
      start = i + static_cast<size_t>(63 - __builtin_clzll(parts)) + 1;
    }
    if (quoted) {
      if (parts) i = start, state = kStart;
      quote_met = true;
      return false;
    }
    state = parts >> (kWidth - 1) ? kStart : kUnquoted;
  }
  return false;
}
#endif

// CsvField for a line where a quote opens a field and never closes: such a
// quote is a plain character, as the records have it, and the line is
// split again with it so.  Rare: a field of the line is left open.
bool FieldWithPlainQuotes(std::string_view line, size_t column, std::string_view& field,
                          char delimiter) {
  std::vector<size_t> plain;  // the positions of quotes that never close
  for (;;) {
    size_t left = column, start = 0, opened = 0;
    FieldState state = kStart;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (state == kQuoted) {
        if (c == '"') state = kQuoteSeen;
      } else if (c == delimiter) {
        if (--left == 0) {
          field = line.substr(start, i - start);
          return true;
        }
        start = i + 1;
        state = kStart;
      } else if (c == '"' && state == kStart &&
                 std::find(plain.begin(), plain.end(), i) == plain.end()) {
        opened = i;
        state = kQuoted;
      } else {
        state = c == '"' && state == kQuoteSeen ? kQuoted : kUnquoted;
      }
    }
    if (state == kQuoted) {
      plain.push_back(opened);
      continue;
    }
    if (left != 1) return false;
    field = line.substr(start);
    return true;
  }
}

}  // namespace

// Built twice, as the line loop that calls it is: code for the older
// processors, called from the newer code, runs far slower on some of them.
NOMVEX_CLONES bool CsvField(std::string_view line, size_t column, std::string_view& field,
                            char delimiter) {
  if (column == 0) return false;  // no field is numbered 0
  const size_t wanted = column;
  size_t start = 0;
  FieldState state = kStart;
  size_t i = 0;
#ifdef __SSE2__
  // A contact export's record has dozens of fields, most of them empty:
  // blocks of 64 bytes and then 16 only count delimiters, up to the one
  // that ends the field or holds a quote.
  bool quote_met = false;
  if (FieldByBlocks<64>(line, i, column, start, state, field, delimiter, quote_met) ||
      FieldByBlocks<16>(line, i, column, start, state, field, delimiter, quote_met))
    return true;
#endif
  // Neither byte is ever the second half of a Shift-JIS character.
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (state == kQuoted) {
      if (c == '"') state = kQuoteSeen;
    } else if (c == delimiter) {
      if (--column == 0) {
        field = line.substr(start, i - start);
        return true;
      }
      start = i + 1;
      state = kStart;
    } else {
      // A quote opens a field only at its start ("" inside one goes on).
      state = c == '"' && (state == kStart || state == kQuoteSeen) ? kQuoted : kUnquoted;
    }
  }
  if (state == kQuoted) return FieldWithPlainQuotes(line, wanted, field, delimiter);
  if (column != 1) return false;
  field = line.substr(start);
  return true;
}

bool RuleText(std::string_view line, const NumberRule& rule, std::string_view& text) {
  text = line;
  if (rule.column == 0) return true;
  if (!CsvField(line, rule.column, text, rule.delimiter)) return false;
  text = text.substr(0, text.find(" ::: "));
  return true;
}

bool FindNumber(std::string_view line, const NumberRule& rule, char first7[7]) {
  std::string_view text;
  if (!RuleText(line, rule, text)) return false;
  return rule.normalize ? FindNormalizedRun(text, rule.utf8, first7) : FindNumberRun(text, first7, rule.utf8);
}

}  // namespace nomvex
