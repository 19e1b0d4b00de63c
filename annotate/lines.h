// Annotating whole lines held in memory, by the number rule in force.
#pragma once

#include <string_view>

#include "annotate/number_rule.h"
#include "annotate/run.h"
#include "annotate/suffixes.h"
#include "platform/files.h"

namespace nomvex::annotation {

// Annotates whole lines by the rule: the plain one and a chosen column in
// batches by masks; normalisation line by line. 
void AnnotateLinesBy(std::string_view lines, const NumberRule& rule, bool count,
                     Suffixes& suffixes, platform::TextWriter& out, LineCounts& counts);

// One line (without its end) by FindNumber: written with its answer, with
// none under --all, or left out.  Lines read is the caller's to count.
void AnnotateOneLine(std::string_view line, const NumberRule& rule, Suffixes& suffixes,
                     platform::TextWriter& out, LineCounts& counts);

}  // namespace nomvex::annotation
