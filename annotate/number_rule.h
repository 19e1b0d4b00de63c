// Where in a line the number is looked for, and how it may be written: the
// plain rule on the whole line unless the user chose a column or asked for
// normalisation.
#pragma once

#include <cstddef>
#include <string_view>

namespace nomvex {

class NumberKinds;

struct NumberRule {
  size_t column = 0;       // 1-based CSV field to look in; 0: the whole line
  bool normalize = false;  // FindNormalizedRun instead of FindNumberRun
  bool utf8 = false;       // how normalisation reads characters
  // Set: numbers of every kind, not mobile numbers alone (annotate/kinds.h).
  const NumberKinds* kinds = nullptr;
  char delimiter = ',';    // parts the fields of a record
  bool plain() const { return column == 0 && !normalize && !kinds; }
};

// Field `column` (1-based) of a CSV record, its quotes kept: fields end at
// delimiters outside quoted fields (a quote opens one only at the field's
// start).  False when the record has fewer fields.
bool CsvField(std::string_view line, size_t column, std::string_view& field,
              char delimiter = ',');

// The text of a line the rule looks in: the whole line, or its chosen
// column; a field that holds several numbers (" ::: " between them, as
// contact exports join them) only up to its first.  False when the line
// has no such column.
bool RuleText(std::string_view line, const NumberRule& rule, std::string_view& text);

// The first qualifying number of RuleText under `rule`; its first 7 digits.
bool FindNumber(std::string_view line, const NumberRule& rule, char first7[7]);

}  // namespace nomvex
