/*
 * Reads each option value into AnnotationOptions, gives back the column as the user typed it, and
 * copies the choices into ConvertOptions, passing the kinds' table on only with all_numbers.
 */
#include "annotate/options.h"

#include <charconv>

namespace nomvex {

bool SetEncoding(AnnotationOptions& options, std::string_view value) {
  if (value == "cp932" || value == "shift-jis" || value == "sjis") {
    options.encoding = TextEncoding::kCp932;
  } else if (value == "utf-8" || value == "utf8") {
    options.encoding = TextEncoding::kUtf8;
  } else {
    return false;
  }
  return true;
}

bool SetColumn(AnnotationOptions& options, std::string_view value) {
  size_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A value is a number only when from_chars read all of it: "3" is field 3, while "3a" or "Phone
  // 1" names a header field.
  const bool number = !value.empty() && end == value.data() + value.size();
  // A number too large for size_t still reads whole, so its ec refuses it, as 0 is refused.
  if (value.empty() || (number && (ec != std::errc() || n == 0))) return false;
  // Setting either the index or the name clears the other, so ColumnText gives back one choice.
  options.column = number ? n : 0;
  options.records.column_name = number ? std::string() : std::string(value);
  return true;
}

bool SetDelimiter(AnnotationOptions& options, std::string_view value) {
  if (value == "," || value == "comma") {
    options.records.delimiter = ',';
  } else if (value == "tab" || value == "\t") {
    options.records.delimiter = '\t';
  } else if (value == ";" || value == "semicolon") {
    options.records.delimiter = ';';
  } else {
    return false;
  }
  return true;
}

std::string ColumnText(const AnnotationOptions& options) {
  if (options.column) return std::to_string(options.column);
  return options.records.column_name;
}

ConvertOptions ConvertOptionsFor(const AnnotationOptions& options, const NumberKinds* kinds) {
  ConvertOptions out;
  out.encoding = options.encoding;
  out.column = options.column;
  out.records = options.records;
  out.normalize = options.normalize;
  out.sheet = options.sheet;
  if (options.all_numbers) out.kinds = kinds;
  return out;
}

}  // namespace nomvex
