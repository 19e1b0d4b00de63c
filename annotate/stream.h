// A source read front to back by one thread.
#pragma once

#include <string>

#include "annotate/run.h"
#include "platform/files.h"

namespace nomvex {
class NumberTable;
}

namespace nomvex::annotation {

struct StreamErrors {
  int read = 0;
  int scratch = 0;
};

// Annotates what `in` reads, in one thread.  Under the plain rule, lines
// longer than the limit wait in a scratch file in `scratch_dir` (or the
// temporary folder).
StreamErrors AnnotateStream(const NumberTable& table, platform::TextReader& in,
                            platform::TextWriter& out, size_t line_limit,
                            const std::string& scratch_dir, const ConvertOptions& options,
                            const Reading& reading, LineCounts& counts);

}  // namespace nomvex::annotation
