// CSV records: a quoted field may hold line breaks (Excel's Alt+Enter, a
// contact's address or notes), so one record can span several lines.  Lines
// are found as before; only a line that ends inside a quoted field joins the
// lines after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/number_rule.h"
#include "annotate/run.h"
#include "annotate/suffixes.h"
#include "platform/files.h"
#include "platform/transcode.h"

namespace nomvex::annotation {

// A quote still open this far past its record's start is a plain character.
inline constexpr size_t kRecordLimit = size_t{1} << 20;

// How a record that starts at some line ends, read as RFC 4180 reads it (a
// quote opens a field only at its start; "" inside a quoted field is a
// quote).
struct RecordEnd {
  enum Kind {
    kClosed,  // the record is data[start, end): its last line's LF included
    kPlain,   // no quote closed in time: data[start, end) are plain lines
    kMore,    // the data ends before it is known
  } kind = kMore;
  size_t end = 0;
};
RecordEnd FindRecordEnd(std::string_view data, size_t start, char delimiter, size_t limit,
                        bool at_end);

// The start of the first line that begins in data[from, to) and ends inside
// a quoted field, or `to`.  data[from] starts a line, and `to` is a line's
// start or the data's end.
size_t FindOpenLine(std::string_view data, size_t from, size_t to, char delimiter);

// The unquoted text of each field of a record, in order (the header's).
std::vector<std::string> SplitFields(std::string_view record, char delimiter);

// Annotates whole lines held in memory, record by record: the lines that are
// records of their own by the line rule's fast paths, a record of several
// lines on its own.  One to a reader; it remembers whether the header is
// still to come.
class RecordAnnotator {
 public:
  RecordAnnotator(const Reading& reading, size_t limit, bool count, Suffixes& suffixes,
                  platform::TextWriter& out, LineCounts& counts)
      : rule_(reading.rule), limit_(limit), count_(count), header_(reading.header),
        suffixes_(suffixes), out_(out), counts_(counts) {}

  // Annotates the records of `data` (whole lines) that begin before `own`.
  // `at_end`: nothing follows the data.  Returns where the annotation
  // stopped: at or past `own` (a record may reach past it), or before it at
  // a record that needs the data after `data` to be told.
  size_t Annotate(std::string_view data, size_t own, bool at_end);
  // The header is someone else's (a later piece of the file).
  void SkipHeader() { header_ = false; }

 private:
  void WriteRecord(std::string_view record);
  // A record whose stray CRs are gone already.
  void WriteCleanRecord(std::string_view record);

  std::string clean_;  // records without their stray CRs
  std::string stretch_;  // the header's stretch of plain lines without them
  bool stray_cr_ = false;  // the data annotated holds such CRs
  const NumberRule rule_;
  const size_t limit_;
  const bool count_;
  bool header_;
  Suffixes& suffixes_;
  platform::TextWriter& out_;
  LineCounts& counts_;
};

// Line ends and the old end-of-file mark, as annotated files are read:
//  - a CR inside a quoted field is data;
//  - in a file whose head holds no LF but a lone CR (old Mac Excel), a lone
//    CR outside quotes ends a record (RecordEnds turns it into an LF);
//  - anywhere else a CR that ends no CR LF stands outside quotes and is
//    dropped, as the files' old readers dropped it (WithoutStrayCr);
//  - a 0x1A followed only by line ends is the old end-of-file mark and is
//    dropped; any other 0x1A is data.
// A quote opens a field only at the field's start: after the delimiter (in
// RecordEnds, which reads before the delimiter is told: a comma, tab or
// semicolon) or at a line's start.  Such a CR is no byte before a quote.

// How many bytes at the end of `tail` are the end-of-file mark and the line
// ends after it (0 when there is none).
size_t EndMarkLength(std::string_view tail);
// The size of a regular file without such a mark at its end.
uint64_t SizeWithoutEndMark(int fd, uint64_t size);
// The first byte of a regular file's data that is no CR; -1 when none is.
int FirstByteOfFile(int fd, uint64_t size);
// The same of what a reader has not given out yet (standard input).
int FirstByteAhead(platform::TextReader& in);

// The offset of the first CR that ends no CR LF in p[0, n), or n.  The last
// byte's follower is not known, so a CR there is not counted.
size_t FindStrayCr(const char* p, size_t n);
// `data` (whole records, quotes closed at its start) without the CRs that
// end no CR LF outside quotes: `data` itself when it holds none, else a
// copy in `buf`.
std::string_view WithoutStrayCr(std::string_view data, char delimiter, std::string& buf);

// A file whose records end in a lone CR, read as one whose records end in
// LF: a lone CR outside quotes becomes an LF; every other byte stays.
class RecordEnds : public platform::ByteFilter {
 public:
  void Convert(std::string_view in, bool last, std::string& out) override;

  // What a head tells: a CR not followed by an LF (`stray`), and no LF at
  // all (`cr_only`).  The head's last byte is judged only at the data's end.
  struct Head {
    bool stray = false, cr_only = false;
  };
  static Head Examine(std::string_view head, bool at_end);

 private:
  enum class State : unsigned char { kFieldStart, kUnquoted, kQuoted, kQuoteSeen };
  State state_ = State::kFieldStart;
  bool pending_cr_ = false;  // a CR whose follower has not come yet
};

// Filters one after the other, as one.
class FilterChain : public platform::ByteFilter {
 public:
  void Add(platform::ByteFilter* filter) { filters_.push_back(filter); }
  void Convert(std::string_view in, bool last, std::string& out) override;

 private:
  std::vector<platform::ByteFilter*> filters_;
  std::string between_[2];
};

// How the records of a file are laid out, told from its first record before
// anything is written: the delimiter (a first record with tabs and no
// commas: tabs), and the number of the column named in the options (0 when
// none is named or the header has no field of that name).
struct RecordStart {
  char delimiter = ',';
  size_t column = 0;
};
RecordStart ExamineRecords(platform::TextReader& in, size_t bom, const RecordOptions& options,
                           bool utf8);

}  // namespace nomvex::annotation
