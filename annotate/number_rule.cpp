#include "annotate/number_rule.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "annotate/convert.h"
#include "annotate/normalize.h"

namespace nomvex {

bool CsvField(std::string_view line, size_t column, std::string_view& field, char delimiter) {
  size_t start = 0;
  enum { kStart, kUnquoted, kQuoted, kQuoteSeen } state = kStart;
  size_t i = 0;
#ifdef __SSE2__
  // A contact export's record has dozens of fields, most of them empty:
  // stretches without quotes only count delimiters, 16 bytes at a time,
  // until the field's own stretch.
  const __m128i delimiters = _mm_set1_epi8(delimiter), quotes = _mm_set1_epi8('"');
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, quotes))) break;
    const unsigned parts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, delimiters)));
    // The bits of 16 set, counted without a library call.
    unsigned n = parts - ((parts >> 1) & 0x5555);
    n = (n & 0x3333) + ((n >> 2) & 0x3333);
    n = (n + (n >> 4)) & 0x0F0F;
    n = (n + (n >> 8)) & 0x1F;
    if (n >= column) break;
    if (parts) {
      column -= n;
      start = i + static_cast<size_t>(31 - __builtin_clz(parts)) + 1;
    }
    state = parts >> 15 ? kStart : kUnquoted;
  }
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
  if (column != 1) return false;
  field = line.substr(start);
  return true;
}

bool FindNumber(std::string_view line, const NumberRule& rule, char first7[7]) {
  std::string_view text = line;
  if (rule.column > 0) {
    if (!CsvField(line, rule.column, text, rule.delimiter)) return false;
    text = text.substr(0, text.find(" ::: "));
  }
  return rule.normalize ? FindNormalizedRun(text, rule.utf8, first7) : FindNumberRun(text, first7, rule.utf8);
}

}  // namespace nomvex
