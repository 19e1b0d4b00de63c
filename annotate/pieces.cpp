// A regular file annotated in pieces by two threads: each scans a piece
// into memory of its own, and the pieces are written in turn.
#include "annotate/pieces.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "annotate/long_line.h"
#include "annotate/records.h"
#include "annotate/suffixes.h"

namespace nomvex::annotation {
namespace {

// The lines of data[from, to): each LF ends one, and so does the data's end.
uint64_t LinesIn(std::string_view data, size_t from, size_t to) {
  if (to <= from) return 0;
  const uint64_t lfs = static_cast<uint64_t>(std::count(data.begin() + from, data.begin() + to, '\n'));
  return lfs + (data[to - 1] != '\n');
}

// A piece's lines as annotated: where they lie in its buffer, and how many
// lines of the pieces after it its last record took.
struct Annotated {
  std::string_view data;  // the piece's lines and any read after them
  size_t own = 0;         // data[0, own) are the piece's own lines
  uint64_t taken = 0;
  int error = 0;
};

// Annotates the records that begin among a piece's lines from `from` on,
// reading on past the piece where its last record goes on.  Pieces are
// annotated at once, each as if a record began at its first line; the few
// records that span pieces are set right when the pieces are written.
Annotated AnnotatePiece(const platform::PieceReader& pieces,
                        const platform::PieceReader::Piece& piece, size_t from,
                        platform::BigVector<char>& buf, RecordAnnotator& records,
                        size_t limit) {
  Annotated a;
  a.data = piece.lines;
  a.own = a.data.size();
  // A record never reaches into a line too long to hold.
  bool at_end = piece.end_of_data || piece.lines_end >= pieces.size() ||
                piece.long_line != platform::PieceReader::kNoLongLine;
  size_t done = from + records.Annotate(a.data.substr(from), a.own - from, at_end);
  uint64_t next = piece.lines_end;
  // A record is a few hundred bytes as a rule: what follows is read a
  // little at a time, up to the limit.
  size_t chunk = std::min<size_t>(limit + 1, 16 * 1024);
  while (done < a.own) {
    const size_t base = static_cast<size_t>(a.data.data() - buf.data());
    const platform::PieceReader::More more =
        pieces.ReadMore(next, chunk, buf, base + a.data.size());
    if (more.error) {
      a.error = more.error;
      return a;
    }
    const bool whole_chunk = chunk > limit;
    chunk = std::min(limit + 1, chunk * 2);
    if (more.added == 0 && !more.end_of_data && !whole_chunk) continue;  // a longer line
    a.data = std::string_view(buf.data() + base, a.data.size() + more.added);
    next = more.next;
    // No whole line within the limit: the record cannot close in time.
    at_end = more.end_of_data || more.added == 0;
    done += records.Annotate(a.data.substr(done), a.own - done, at_end);
  }
  a.taken = LinesIn(a.data, a.own, done);
  return a;
}

}  // namespace

int AnnotatePieces(const NumberTable& table, const platform::PieceReader& pieces,
                   unsigned threads, platform::TextWriter& out, const ConvertOptions& options,
                   const Reading& reading, LineCounts& counts) {
  KeyAnswers answers(table);
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable turn_taken;
  size_t turn = 0;    // the piece to be written next
  bool halt = false;  // the data ended, or something failed: nothing more is written
  int read_error = 0;
  uint64_t done = 0;  // bytes of the source whose lines are written
  uint64_t taken = 0;  // lines of the next piece that records before it took
  const size_t limit = std::min(kRecordLimit, pieces.line_limit());
  std::exception_ptr failure;

  auto work = [&](bool caller) {
    try {
      Suffixes suffixes(answers, reading.quoted, reading.rule.utf8, reading.rule.delimiter,
                        reading.all);
      platform::TextWriter held;
      // Lines grow by a quarter, as a rule.
      held.Hold(pieces.piece_size() + pieces.piece_size() / 2 + 4096);
      platform::BigVector<char> buf;
      for (size_t i; (i = next++) < pieces.count();) {
        platform::PieceReader::Piece piece = pieces.Read(i, buf);
        // The first piece's lines begin at the file's first byte.
        if (i == 0) piece.lines.remove_prefix(std::min(reading.bom, piece.lines.size()));
        LineCounts lines;
        RecordAnnotator records(reading, limit, options.count_lines, suffixes, held, lines);
        if (i != 0) records.SkipHeader();
        Annotated annotated;
        if (!piece.error) {
          annotated = AnnotatePiece(pieces, piece, 0, buf, records, limit);
          piece.error = annotated.error;
        }
        uint64_t done_now;
        {
          std::unique_lock<std::mutex> hold(lock);
          turn_taken.wait(hold, [&] { return turn == i || halt; });
          if (halt) return;
          if (!piece.error && taken > 0) {
            // Records before this piece took its first lines: it is
            // annotated again after them.  Only the lines taken are
            // counted, not all of the piece's.
            size_t from = 0;
            uint64_t skipped = 0;
            for (; skipped < taken && from < annotated.own; ++skipped) {
              const size_t lf = annotated.data.find('\n', from);
              from = lf < annotated.own ? lf + 1 : annotated.own;  // a last line may have no LF
            }
            const uint64_t long_line = piece.long_line != platform::PieceReader::kNoLongLine;
            held.Clear();
            lines = LineCounts();
            if (from == annotated.own && taken - skipped >= long_line) {
              annotated.taken = taken - skipped - long_line;
              annotated.own = 0;
            } else {
              piece.lines = annotated.data.substr(0, annotated.own);
              RecordAnnotator again(reading, limit, options.count_lines, suffixes, held, lines);
              again.SkipHeader();
              annotated = AnnotatePiece(pieces, piece, from, buf, again, limit);
              piece.error = annotated.error;
            }
          }
          if (piece.error) {
            read_error = piece.error;
            halt = true;
          } else if (Stopped(options)) {
            halt = true;
          } else {
            taken = annotated.taken;
            out.WriteThrough(held.held());
            counts.Add(lines);
            done = piece.end;
            halt = piece.end_of_data || out.error();
            // A last line too long to hold is written now, straight from
            // the file, while the others wait their turn.  The first piece's
            // starts after the byte-order mark.
            if (!halt && piece.long_line != platform::PieceReader::kNoLongLine) {
              const uint64_t at = std::max<uint64_t>(piece.long_line, reading.bom);
              const LongLineEnd end =
                  AnnotateLongLine(pieces, at, suffixes, out, buf, options, counts);
              if (end.error) read_error = end.error;
              halt = end.error || end.end_of_data || out.error() || Stopped(options);
            }
          }
          ++turn;
          done_now = done;
        }
        turn_taken.notify_all();
        held.Clear();
        if (caller && options.progress) options.progress(done_now, pieces.size());
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!failure) failure = std::current_exception();
      halt = true;
      turn_taken.notify_all();
    }
  };

  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  work(true);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
  if (options.progress) options.progress(done, pieces.size());
  return read_error;
}

}  // namespace nomvex::annotation
