// What the reading loops of one annotation share: how the source is read,
// the lines counted, and whether the run was told to stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "annotate/convert.h"
#include "annotate/number_rule.h"

namespace nomvex::annotation {

// How a source is read, decided from its head: quoted mode, the bytes of a
// byte-order mark to pass over, and the rule (in UTF-8, the fields are too).
struct Reading {
  bool quoted = false;
  size_t bom = 0;
  NumberRule rule;
  bool header = false;  // the first record is the header, written with the fields' names
  bool all = false;     // records without a number are written too
};

struct LineCounts {
  uint64_t read = 0, written = 0, unknown = 0;
  void Add(const LineCounts& o) {
    read += o.read;
    written += o.written;
    unknown += o.unknown;
  }
};

inline bool Stopped(const ConvertOptions& options) {
  return options.stop && options.stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace nomvex::annotation
