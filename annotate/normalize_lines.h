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

// Whether a line that lies whole in the 64 bytes at `window` (its bytes are
// `in_line`, the masks `m` from Classify64) holds a character that
// FindNormalizedRun reads otherwise than FindNumberRun: a "+", a full-width
// digit, dash, space, dot, parenthesis or plus, "ｰ", "〒", or a space, dot or
// parenthesis beside a digit, a hyphen, a quote or another of them.  Lines
// without one have the plain rule's answer.  May say yes where it need not.
bool NeedsNormalizing(const char* window, const Masks& m, uint64_t in_line, bool utf8);

}  // namespace nomvex::annotation
