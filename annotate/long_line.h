// Lines too long to hold (a multi-gigabyte line, /dev/zero) under the plain
// rule: found to hold a number part by part, then written without being held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "annotate/run.h"
#include "annotate/scan.h"
#include "annotate/suffixes.h"
#include "platform/files.h"

namespace nomvex::annotation {

// An over-long line scanned part by part.  A "+" may start a "+81" number,
// which FindNumberRun reads within kPlus81Reach bytes: the bytes from the
// "+" on are held until that many have come or the line has ended, and
// scanned once that number is decided.
class PartScan {
 public:
  explicit PartScan(bool utf8) : scan(utf8) {}
  void Add(std::string_view part);
  // The line ends here.
  void End();

  LineScan scan;

 private:
  void Release();
  std::string held_;
};

// Where an over-long line of a regular file ended.
struct LongLineEnd {
  bool end_of_data = false;
  int error = 0;
};

// Annotates the over-long line that starts at `at` in a regular file:
// scanned stretch by stretch until its number decides it, then read again
// from its start to be written.
LongLineEnd AnnotateLongLine(const platform::PieceReader& pieces, uint64_t at,
                             Suffixes& suffixes, platform::TextWriter& out,
                             platform::BigVector<char>& buf, const ConvertOptions& options,
                             LineCounts& counts);

// An over-long line of a pipe or device, given part by part: the parts wait
// in a scratch file on disk until the line's number decides it.
class StreamedLongLine {
 public:
  StreamedLongLine(Suffixes& suffixes, platform::TextWriter& out, std::string scratch_dir)
      : suffixes_(suffixes), out_(out), scratch_dir_(std::move(scratch_dir)) {}

  void Begin();
  // The next part; a CR may stand in it (before the LF that ends the line).
  void Add(std::string_view part);
  void End(bool count, LineCounts& counts);
  // 0 or the errno of the scratch file's failure.
  int error() const { return error_; }

 private:
  void AddWithoutCr(std::string_view bytes);
  // The parts kept so far, straight into the writer's buffer.
  void WriteKept();

  Suffixes& suffixes_;
  platform::TextWriter& out_;
  const std::string scratch_dir_;
  platform::ScratchFile kept_;  // the line's bytes until its number is found
  int error_ = 0;
  PartScan scan_{false};
  bool writing_ = false;
};

}  // namespace nomvex::annotation
