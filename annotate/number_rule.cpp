#include "annotate/number_rule.h"

#include "annotate/convert.h"
#include "annotate/normalize.h"

namespace nomvex {

bool CsvField(std::string_view line, size_t column, std::string_view& field, char delimiter) {
  size_t start = 0;
  enum { kStart, kUnquoted, kQuoted, kQuoteSeen } state = kStart;
  // Neither byte is ever the second half of a Shift-JIS character.
  for (size_t i = 0; i < line.size(); ++i) {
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
  return rule.normalize ? FindNormalizedRun(text, rule.utf8, first7) : FindNumberRun(text, first7);
}

}  // namespace nomvex
