// A source read front to back by one thread (standard input, a pipe, a
// small file): blocks of whole lines, and the parts of a long one.
#include "annotate/stream.h"

#include <algorithm>
#include <cstring>

#include "annotate/lines.h"
#include "annotate/long_line.h"

namespace nomvex::annotation {

StreamErrors AnnotateStream(const NumberTable& table, platform::TextReader& in,
                            platform::TextWriter& out, size_t line_limit,
                            const std::string& scratch_dir, const ConvertOptions& options,
                            const Reading& reading, LineCounts& counts) {
  KeyAnswers answers(table);
  Suffixes suffixes(answers, reading.quoted, reading.rule.utf8);
  StreamedLongLine long_line(suffixes, out, scratch_dir);
  bool in_long_line = false;
  if (reading.rule.plain()) in.set_line_limit(line_limit);
  std::string_view lines;
  for (bool first = true; !Stopped(options) && in.NextLines(lines); first = false) {
    if (first) lines.remove_prefix(std::min(reading.bom, lines.size()));
    if (in_long_line) {
      // The rest of the long line, up to its LF.
      const void* lf = std::memchr(lines.data(), '\n', lines.size());
      const size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - lines.data())
                          : lines.size();
      long_line.Add(lines.substr(0, n));
      if (!lf && in.partial_line()) continue;
      long_line.End(options.count_lines, counts);  // at its LF, or the end of the data
      in_long_line = false;
      lines.remove_prefix(lf ? n + 1 : n);
    }
    if (in.partial_line()) {
      long_line.Begin();
      long_line.Add(lines);
      in_long_line = true;
    } else {
      AnnotateLinesBy(lines, reading.rule, options.count_lines, suffixes, out, counts);
    }
    if (out.error() || long_line.error()) break;
    if (options.progress) options.progress(in.bytes_read(), in.size());
  }
  // The data ended right after a part of a long line.
  if (in_long_line && !in.error() && !out.error() && !Stopped(options))
    long_line.End(options.count_lines, counts);
  return {in.error(), long_line.error()};
}

}  // namespace nomvex::annotation
