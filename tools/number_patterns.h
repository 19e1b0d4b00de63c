// libphonenumber's national-number patterns turned into digit prefixes, so
// that the program decides a number's kind by a prefix lookup, not a regex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nomvex::tools {

// The strings of exactly `length` digits that `pattern` matches whole, as the
// fewest prefixes: every such string that begins with one of them matches,
// and no other does.  Prefixes come in ascending order.  The pattern may
// use digits, [...] classes of digits and ranges, \d, (...) and (?:...)
// groups, "|", "?" and {n} or {n,m}; whitespace is ignored (the XML lays
// patterns out over lines).  False, with `error` said, for anything else.
bool ExpandPattern(std::string_view pattern, size_t length, std::vector<std::string>& prefixes,
                   std::string& error);

// The lengths of a possibleLengths attribute: "9", "[8-17]", "[9-11],13".
bool ParseLengths(std::string_view text, std::vector<size_t>& lengths);

}  // namespace nomvex::tools
