// A regular file annotated in pieces by up to two threads.
#pragma once

#include "annotate/run.h"
#include "platform/files.h"

namespace nomvex {
class NumberTable;
}

namespace nomvex::annotation {

// Annotates a regular file in pieces on up to `threads` threads: each takes
// the next piece, annotates it into memory of its own, and writes it once
// the pieces before it are written.  Writes into one file go one at a time;
// meanwhile the other threads read and scan.  Progress is told on the
// calling thread.  0 or the errno of a failed read.
int AnnotatePieces(const NumberTable& table, const platform::PieceReader& pieces,
                   unsigned threads, platform::TextWriter& out, const ConvertOptions& options,
                   const Reading& reading, LineCounts& counts);

}  // namespace nomvex::annotation
