// A source read front to back by one thread (standard input, a pipe, a
// small file): blocks of whole lines, and the parts of a long one.
#include "annotate/stream.h"

#include <algorithm>
#include <cstring>

#include "annotate/long_line.h"
#include "annotate/records.h"

namespace nomvex::annotation {

StreamErrors AnnotateStream(const NumberTable& table, platform::TextReader& in,
                            platform::TextWriter& out, size_t line_limit,
                            const std::string& scratch_dir, const ConvertOptions& options,
                            const Reading& reading, LineCounts& counts) {
  KeyAnswers answers(table);
  Suffixes suffixes(answers, reading.quoted, reading.rule.utf8, reading.rule.delimiter,
                    reading.all);
  StreamedLongLine long_line(suffixes, out, scratch_dir);
  bool in_long_line = false;
  if (reading.rule.plain()) in.set_line_limit(line_limit);
  RecordAnnotator records(reading, std::min(kRecordLimit, line_limit), options.count_lines,
                          suffixes, out, counts);
  // A record still open where a block of lines ends waits here for the
  // lines after it: at most the record limit and a block.
  std::string open;
  auto annotate = [&](std::string_view lines, bool at_end) {
    if (open.empty()) {
      open.assign(lines.substr(records.Annotate(lines, lines.size(), at_end)));
    } else {
      open.append(lines);
      open.erase(0, records.Annotate(open, open.size(), at_end));
    }
  };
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
      // A line too long for a record ends any record still open.
      if (!open.empty()) annotate({}, true);
      long_line.Begin();
      long_line.Add(lines);
      in_long_line = true;
    } else {
      annotate(lines, false);
    }
    if (out.error() || long_line.error()) break;
    if (options.progress) options.progress(in.bytes_read(), in.size());
  }
  if (!open.empty() && !in.error() && !out.error() && !Stopped(options)) annotate({}, true);
  // The data ended right after a part of a long line.
  if (in_long_line && !in.error() && !out.error() && !Stopped(options))
    long_line.End(options.count_lines, counts);
  return {in.error(), long_line.error()};
}

}  // namespace nomvex::annotation
