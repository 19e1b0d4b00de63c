// --all-numbers: a line's first number of any kind.  A mobile number is
// annotated as it is without the option; a fixed line with 固定 and its
// area; IP phones, toll-free, unified, M2M and premium-rate numbers by
// their kind.  A run of digits that is neither is no number.
#pragma once

#include <cstdint>
#include <string_view>

#include "annotate/number_rule.h"
#include "annotate/run.h"
#include "annotate/suffixes.h"
#include "platform/files.h"
#include "table/number_kinds.h"

namespace nomvex::annotation {

struct AnyNumber {
  uint32_t kind = NumberKinds::kNone;  // kNone: a mobile number, in first7
  char first7[7];
};

// Whether a run of `count` digits, the first of them in `digits`, is a
// number.  Its kind decides by all its digits; failing that, a run that
// qualifies under the plain rule with a mobile or PHS prefix (060, 070,
// 080, 090, but not 0600 or 0800: no mobile block) is a mobile number,
// looked up by its first seven digits as ever.  So 0800 numbers are
// toll-free, and dates such as 0000-00-00 are no number.
bool JudgeRun(const NumberKinds& kinds, std::string_view digits, size_t count, AnyNumber& found);

// The first number of a line under `rule` (rule.kinds set).
bool FindAnyNumber(std::string_view line, const NumberRule& rule, AnyNumber& found);

// The suffix of a number FindAnyNumber found (`kinds` set where its kind is
// not a mobile's); a mobile number the table does not hold counts in
// `unknown`.
std::string_view AnySuffix(const AnyNumber& found, const NumberKinds* kinds, Suffixes& suffixes,
                           uint64_t& unknown);

// Annotates whole lines by FindAnyNumber.
void AnnotateAllNumbers(std::string_view lines, const NumberRule& rule, bool count,
                        Suffixes& suffixes, platform::TextWriter& out, LineCounts& counts);

}  // namespace nomvex::annotation
