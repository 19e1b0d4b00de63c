// What a user chooses about an annotation, whichever face asks: the command
// line's options and the two windows' annotation dialogs fill this one
// model, and the converter's options are made from it in one place, so that
// a choice added here reaches every face.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "annotate/convert.h"

namespace nomvex {

class NumberKinds;

struct AnnotationOptions {
  TextEncoding encoding = TextEncoding::kAuto;  // --encoding
  size_t column = 0;           // --column N (from 1); 0: anywhere, or by name
  RecordOptions records;       // --header, --all, --column NAME, --delimiter
  bool normalize = false;      // --normalize
  bool all_numbers = false;    // --all-numbers: needs the kinds' table
  std::string sheet;           // --sheet NAME: a workbook's sheet; empty: the first
};

// The values the options take, read the same way by every face.  Each
// gives false, and leaves `options` as it was, for a value it does not take.
// --encoding: cp932 (shift-jis, sjis) or utf-8 (utf8).
bool SetEncoding(AnnotationOptions& options, std::string_view value);
// --column: digits count fields from 1; any other text names a field of
// the header (and so implies the header).  Empty text and 0 are refused.
bool SetColumn(AnnotationOptions& options, std::string_view value);
// --delimiter: , (comma), tab (or a tab), ; (semicolon).
bool SetDelimiter(AnnotationOptions& options, std::string_view value);
// The column as the user gives it: "3", "Phone 1 - Value", or "" for none.
std::string ColumnText(const AnnotationOptions& options);

// The converter's options for these choices; `kinds` is used only with
// all_numbers (and must then be loaded).
ConvertOptions ConvertOptionsFor(const AnnotationOptions& options, const NumberKinds* kinds);

}  // namespace nomvex
