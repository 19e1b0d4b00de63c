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

#include "annotate/lines.h"
#include "annotate/long_line.h"
#include "annotate/suffixes.h"

namespace nomvex::annotation {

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
  std::exception_ptr failure;

  auto work = [&](bool caller) {
    try {
      Suffixes suffixes(answers, reading.quoted, reading.rule.utf8);
      platform::TextWriter held;
      // Lines grow by a quarter, as a rule.
      held.Hold(pieces.piece_size() + pieces.piece_size() / 2 + 4096);
      platform::BigVector<char> buf;
      for (size_t i; (i = next++) < pieces.count();) {
        platform::PieceReader::Piece piece = pieces.Read(i, buf);
        // The first piece's lines begin at the file's first byte.
        if (i == 0) piece.lines.remove_prefix(std::min(reading.bom, piece.lines.size()));
        LineCounts lines;
        if (!piece.error)
          AnnotateLinesBy(piece.lines, reading.rule, options.count_lines, suffixes, held, lines);
        uint64_t done_now;
        {
          std::unique_lock<std::mutex> hold(lock);
          turn_taken.wait(hold, [&] { return turn == i || halt; });
          if (halt) return;
          if (piece.error) {
            read_error = piece.error;
            halt = true;
          } else if (Stopped(options)) {
            halt = true;
          } else {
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
