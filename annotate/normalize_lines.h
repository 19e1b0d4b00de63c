// --normalize over whole lines held in memory.
#pragma once

#include <string_view>

#include "annotate/number_rule.h"
#include "annotate/run.h"
#include "annotate/scan.h"
#include "annotate/suffixes.h"
#include "platform/files.h"

namespace nomvex::annotation {

// Annotates whole lines by FindNormalizedRun (rule.normalize set, no
// column): the outcome of FindNumber on every line.
void AnnotateNormalized(std::string_view lines, const NumberRule& rule, Suffixes& suffixes,
                        platform::TextWriter& out, LineCounts& counts);

// Where normalisation may read a line otherwise than the plain rule, for
// the lines that lie whole in one 64-byte window:
// - NextMark: the next "+" of p[from, size), full-width digit or plus, or
//   "〒" (size when none is left), whose line is read character by
//   character whatever stands around it;
// - AfterGroup: a space, dot, parenthesis or non-ASCII byte right after a
//   digit, hyphen or quote of the line at `window` (its bytes `in_line`,
//   its masks `m`): only there may a gap part digit groups, or a full-width
//   dash join them.
// A line with neither has the plain rule's answer.  Both may say yes where
// they need not.
size_t NextMark(const char* p, size_t from, size_t size, bool utf8);
[[gnu::always_inline]] inline bool AfterGroup(const char* window, const Masks& m, uint64_t in_line) {
  for (uint64_t after = (~m.other << 1) & m.other & in_line; after; after &= after - 1) {
    const unsigned char c = static_cast<unsigned char>(window[__builtin_ctzll(after)]);
    if (c == ' ' || c == '.' || c == '(' || c == ')' || c >= 0x80) return true;
  }
  return false;
}

}  // namespace nomvex::annotation
