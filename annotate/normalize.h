// Numbers as people type them, for --normalize: full-width digits and
// dashes, and single spaces, dots or parentheses between digit groups.  The
// plain rule (FindNumberRun) knows none of these, but shares the reading of
// "+81" numbers.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace nomvex {

// How characters are read: ASCII alone (the plain rule: any other byte is a
// character that ends a run), or Shift-JIS or UTF-8 with their full-width
// forms.
enum class Forms { kAscii, kCp932, kUtf8 };

// Whether a number written with the country code starts at `plus`, where
// `text` holds "+" ("＋" too unless kAscii): "81", then the national number
// without its leading 0 ("+81 90-1234-5678", "+819012345678",
// "+81-90-1234-5678"), a 0 kept in parentheses ("+81 (0)90-1234-5678") or by
// mistake ("+81 090-...").  Between the parts may stand dashes, quotes, and
// one space, dot or pair of parentheses; its groups are judged as
// FindNormalizedRun judges a number's.  Writes the national number's first
// 7 digits, the 0 put back.
bool FindPlus81Number(std::string_view text, size_t plus, Forms forms, char first7[7]);
// The same, with the number's digits counted (to tell a mobile number).
bool FindPlus81Number(std::string_view text, size_t plus, Forms forms, char first7[7],
                      size_t& count);

// Like FindNumberRun, with more ways to write a number:
// - a digit may be full-width (０-９);
// - hyphens, the dashes typed in their place (－ ‐ ― − ー ｰ and the like)
//   and double quotes are skipped inside a run, as "-" is;
// - digit groups may also be parted by one space (or ideographic space) or
//   one dot, and parentheses: "(090) 1234.5678";
// - "+81" (or "＋８１") starts a number, as FindPlus81Number reads it.
// Runs are tried from every group start that a space, dot or parenthesis
// begins, so that "No. 2 090 1234 5678" finds 0901234; a number's first
// group holds its first three digits, so that a date or a count before it
// ("2024.01.05 090 1234 5678") never lends it digits.  The digits right
// after "〒" (and one space) are a postal code, never a number.
// The first mobile number decides, as in FindNumberRun.
// Characters are read as UTF-8 when `utf8`, as Shift-JIS otherwise.
bool FindNormalizedRun(std::string_view text, bool utf8, char first7[7]);

// The same forms for numbers of every kind (--all-numbers): each number is
// handed whole to `judge` (its first digits, with "0" for "+81", and how
// many it has), and the first one judged a number is found.  A group of
// digits joined by dashes and quotes is judged alone once it has seven or
// more digits; groups parted by spaces, dots or parentheses when they make
// 10 or 11 digits.
using NumberJudge = std::function<bool(std::string_view digits, size_t count)>;
bool FindNormalizedNumber(std::string_view text, bool utf8, const NumberJudge& judge);

// FindPlus81Number for numbers of every kind: the number after "+81" is
// handed to `judge` as FindNormalizedNumber hands it.
bool FindPlus81Number(std::string_view text, size_t plus, Forms forms, const NumberJudge& judge);

}  // namespace nomvex
