// A source read front to back by one thread (standard input, a pipe, a
// small file): blocks of whole lines, and the parts of a long one.
#include "annotate/stream.h"

#include <algorithm>
#include <cstring>

#include "annotate/long_line.h"
#include "annotate/records.h"
#include "platform/system.h"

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
  // lines after it: at most the record limit and a block.  So does the line
  // that may hold the old end-of-file mark: it is data unless the data ends
  // there.  `ends` tells that no record goes on past `lines`; `data_ends`,
  // that nothing follows them at all.
  std::string open;
  auto annotate = [&](std::string_view lines, bool ends, bool data_ends) {
    std::string_view data = lines;
    if (!open.empty()) {
      open.append(lines);
      data = open;
    }
    const size_t mark = EndMarkLength(data);
    size_t ready = data.size();
    if (data_ends) {
      ready -= mark;
    } else if (mark && !ends) {
      const char* lf = platform::FindLastByte(data.data(), '\n', data.size() - mark);
      ready = lf ? static_cast<size_t>(lf - data.data()) + 1 : 0;
    }
    const size_t done = records.Annotate(data.substr(0, ready), ready, ends);
    if (data_ends) {
      open.clear();
    } else if (data.data() == open.data()) {
      open.erase(0, done);
    } else {
      open.assign(data.substr(done));
    }
  };
  // The end of a long line's part that may be the mark, until more comes.
  std::string long_held, joined;
  auto add_long = [&](std::string_view part, bool goes_on, bool data_ends) {
    if (!long_held.empty()) {
      joined = long_held;
      joined.append(part);
      part = joined;
      long_held.clear();
    }
    const size_t mark = goes_on || data_ends ? EndMarkLength(part) : 0;
    long_line.Add(part.substr(0, part.size() - mark));
    if (goes_on) long_held.assign(part.substr(part.size() - mark));
  };
  std::string_view lines;
  for (bool first = true; !Stopped(options) && in.NextLines(lines); first = false) {
    if (first) lines.remove_prefix(std::min(reading.bom, lines.size()));
    if (in_long_line) {
      // The rest of the long line, up to its LF.
      const void* lf = std::memchr(lines.data(), '\n', lines.size());
      const size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - lines.data())
                          : lines.size();
      // A part without LF that is no partial line is the data's last.
      add_long(lines.substr(0, n), !lf && in.partial_line(), !lf && !in.partial_line());
      if (!lf && in.partial_line()) continue;
      long_line.End(options.count_lines, counts);  // at its LF, or the end of the data
      in_long_line = false;
      lines.remove_prefix(lf ? n + 1 : n);
    }
    if (in.partial_line()) {
      // A line too long for a record ends any record still open.
      if (!open.empty()) annotate({}, true, false);
      long_line.Begin();
      add_long(lines, true, false);
      in_long_line = true;
    } else {
      annotate(lines, false, false);
    }
    if (out.error() || long_line.error()) break;
    if (options.progress) options.progress(in.bytes_read(), in.size());
  }
  if (!open.empty() && !in.error() && !out.error() && !Stopped(options)) annotate({}, true, true);
  // The data ended right after a part of a long line (what it held back is
  // the mark).
  if (in_long_line && !in.error() && !out.error() && !Stopped(options))
    long_line.End(options.count_lines, counts);
  return {in.error(), long_line.error()};
}

}  // namespace nomvex::annotation
