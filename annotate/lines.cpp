// Annotating whole lines held in memory: the hot loop that finds each line's
// number by masks and copies the line out with its suffix.
#include "annotate/lines.h"

#include <algorithm>
#include <cstring>

#include "annotate/kinds.h"
#include "annotate/normalize_lines.h"
#include "annotate/scan.h"

namespace nomvex::annotation {
namespace {

// The key of the number of a line that lies whole in one window and holds
// a "+" at `plus`, or -1: the runs before it (in `before`) by the masks,
// the rest by FindRun.  Bytes before the "+" are no part of a "+81"
// number, nor of a postal mark just before a digit after it.
[[gnu::always_inline]] inline int32_t PlusLine(const Masks& m, uint64_t before, const char* line,
                                               size_t end, size_t plus, bool utf8) {
  const int32_t key = FirstRun(m.digit & before, m.other | ~before, line, utf8);
  if (key >= 0 && !(key & kNotMobile)) return key;
  char first7[7];
  const std::string_view rest(line + plus, WithoutCr(line, end) - plus);
  const RunKind kind = FindRun(rest, first7, utf8);
  if (kind == RunKind::kMobile || (kind == RunKind::kOther && key < 0))
    return static_cast<int32_t>(KeyOf(first7));
  return key < 0 ? -1 : key & ~kNotMobile;
}

// A short line found to hold a number, waiting to be copied out with its
// suffix.  Lines are found a batch at a time while their keys' memos are
// fetched; then the suffixes are found, and last the lines are copied out.
// No step waits on the one before it line by line.
struct Found {
  const char* line;  // 64 bytes from here are readable
  uint32_t length;   // below 64, without the line end
  uint32_t key;      // then the suffix
};

// The key of a line written without a number (with every record written).
constexpr uint32_t kNoNumber = ~uint32_t{0};

template <bool kCount, bool kAll>
[[gnu::always_inline]] inline void CopyOut(Found* found, size_t count, Suffixes& suffixes,
                                         platform::TextWriter& out, uint64_t& unknown) {
  if (suffixes.keys_new())
    for (const Found* f = found; f != found + count; ++f)
      if (!kAll || f->key != kNoNumber) suffixes.PrefetchLookup(f->key);
  for (Found* f = found; f != found + count; ++f)
    f->key = kAll && f->key == kNoNumber ? suffixes.NoNumber() : suffixes.Get(f->key);
  suffixes.EndBatch();
  for (const Found* f = found; f != found + count; ++f) {
    const std::string_view suffix = suffixes.View(f->key);
    if constexpr (kCount) unknown += Suffixes::unknown(f->key);
    WritePadded(out, f->line, f->length, suffix);
  }
}

// Annotates whole lines at once.  A line of up to 63 bytes is classified in
// one 64-byte window, with a few vector instructions, and its runs and
// digits are found in the masks.  A longer line (or one near the end of the
// data, where 64 bytes cannot be read) is scanned window by window.  In a
// line that holds a "+", which may start a "+81" number, the runs before
// the "+" are found so, and the rest is left to FindNumberRun (with a
// column, all of the line); finding the next "+" ahead costs a file without
// one a single memchr.  The outcome is that of FindNumberRun on every line.  Lines read and lines
// not in the table are counted only with kCount: a few instructions a line.
// With kColumn the number is looked for only in the rule's column (as
// FindNumber does), by the same masks where they can tell its fields.  With
// kAll lines without a number are written too.
template <bool kCount, bool kColumn = false, bool kAll = false>
[[gnu::always_inline]] inline void AnnotateLinesWith(std::string_view lines, Suffixes& suffixes,
                                                     platform::TextWriter& out, LineCounts& total,
                                                     const NumberRule& rule = {}) {
  const size_t column = rule.column;
  // Counted here and added at the end: the output's bytes may alias the
  // caller's counts, which would then be stored line by line.
  LineCounts counts;
  uint64_t read = 0;  // apart, to stay in a register
  const char* p = lines.data();
  const size_t size = lines.size();
  constexpr size_t kBatch = 256;
  Found found[kBatch];
  size_t count = 0;
  const bool utf8 = suffixes.utf8();
  size_t plus = NextPlus(p, 0, size);
  auto copy_out = [&] {
    CopyOut<kCount, kAll>(found, count, suffixes, out, counts.unknown);
    counts.written += count;
    count = 0;
  };
  size_t s = 0;
  while (s < size) {
    if (count == kBatch) copy_out();
    if (size - s >= 64) {
      const Masks m = Classify64<kColumn>(p + s, rule.delimiter);
      const size_t end = static_cast<size_t>(__builtin_ctzll(m.lf | 1ull << 63));
      if (m.lf && (!kColumn || s + end < plus)) {
        uint64_t in_line = (1ull << end) - 1;
        bool by_masks = true;
        if constexpr (kColumn) {
          by_masks = !FieldsNeedBytes(m, in_line);
          in_line = FieldBits(m, in_line, column);
        }
        if (by_masks) {
          int32_t key;
          if (kColumn || s + end < plus) {
            key = FirstRun(m.digit & in_line, m.other | ~in_line, p + s, utf8);
          } else {
            key = PlusLine(m, in_line & ((1ull << (plus - s)) - 1), p + s, end, plus - s, utf8);
            plus = NextPlus(p, s + end + 1, size);
          }
          if (key >= 0) {
            const size_t length = WithoutCr(p + s, end);
            const uint32_t k = static_cast<uint32_t>(key & ~kNotMobile);
            found[count++] = {p + s, static_cast<uint32_t>(length), k};
            suffixes.Prefetch(k);
          } else if constexpr (kAll) {
            found[count++] = {p + s, static_cast<uint32_t>(WithoutCr(p + s, end)), kNoNumber};
          }
          s += end + 1;
          if constexpr (kCount) ++read;
          continue;
        }
      }
    }
    // A long line, or one near the end of the data: the lines before it go
    // out first, then it on its own.
    const char* lf = static_cast<const char*>(std::memchr(p + s, '\n', size - s));
    // A CR left at the very end of the data is no line.
    if (!lf && size - s == 1 && p[s] == '\r') break;
    const size_t end = lf ? static_cast<size_t>(lf - p) : size;
    LineScan scan(utf8);
    const std::string_view line(p + s, WithoutCr(p + s, end - s));
    if constexpr (kColumn) {
      scan.found = FindNumber(line, rule, scan.first7);
    } else {
      // Up to a "+" in the line by windows; from it on byte by byte.
      const size_t stop = std::min(plus, end);
      for (size_t w = s; w < stop && !scan.found; w += 64) {
        const size_t n = std::min<size_t>(64, stop - w);
        scan.Segment(Classify(p + w, n), p + w, n);
      }
      scan.Finish();
      if (!scan.found && stop < end) {
        char first7[7];
        scan.Take(FindRun(line.substr(stop - s), first7, utf8), first7);
      }
      scan.Decide();
    }
    if (plus < end) plus = NextPlus(p, end + 1, size);
    if (scan.found) {
      copy_out();
      out.Write(line);
      const uint32_t suffix = suffixes.Get(KeyOf(scan.first7));
      out.Write(suffixes.View(suffix));
      ++counts.written;
      if constexpr (kCount) counts.unknown += Suffixes::unknown(suffix);
    } else if constexpr (kAll) {
      copy_out();
      out.Write(std::string_view(p + s, WithoutCr(p + s, end - s)));
      out.Write(suffixes.View(suffixes.NoNumber()));
      ++counts.written;
    }
    s = end + 1;
    if constexpr (kCount) ++read;
  }
  copy_out();
  counts.read = read;
  total.Add(counts);
}

NOMVEX_CLONES void AnnotateLines(std::string_view lines, Suffixes& suffixes,
                                 platform::TextWriter& out, LineCounts& total) {
  AnnotateLinesWith<false>(lines, suffixes, out, total);
}
NOMVEX_CLONES void AnnotateLinesCounting(std::string_view lines, Suffixes& suffixes,
                                         platform::TextWriter& out, LineCounts& total) {
  AnnotateLinesWith<true>(lines, suffixes, out, total);
}
NOMVEX_CLONES void AnnotateColumn(std::string_view lines, const NumberRule& rule,
                                  Suffixes& suffixes, platform::TextWriter& out,
                                  LineCounts& total) {
  AnnotateLinesWith<true, true>(lines, suffixes, out, total, rule);
}
// Every line written, those without a number with two empty fields.
NOMVEX_CLONES void AnnotateAllLines(std::string_view lines, Suffixes& suffixes,
                                    platform::TextWriter& out, LineCounts& total) {
  AnnotateLinesWith<true, false, true>(lines, suffixes, out, total);
}
NOMVEX_CLONES void AnnotateAllColumn(std::string_view lines, const NumberRule& rule,
                                     Suffixes& suffixes, platform::TextWriter& out,
                                     LineCounts& total) {
  AnnotateLinesWith<true, true, true>(lines, suffixes, out, total, rule);
}

}  // namespace

void AnnotateLinesBy(std::string_view lines, const NumberRule& rule, bool count,
                     Suffixes& suffixes, platform::TextWriter& out, LineCounts& counts) {
  if (rule.kinds) return AnnotateAllNumbers(lines, rule, count, suffixes, out, counts);
  if (rule.plain()) {
    if (suffixes.all()) return AnnotateAllLines(lines, suffixes, out, counts);
    return count ? AnnotateLinesCounting(lines, suffixes, out, counts)
                 : AnnotateLines(lines, suffixes, out, counts);
  }
  if (!rule.normalize) {
    return suffixes.all() ? AnnotateAllColumn(lines, rule, suffixes, out, counts)
                          : AnnotateColumn(lines, rule, suffixes, out, counts);
  }
  if (!rule.column) return AnnotateNormalized(lines, rule, suffixes, out, counts);
  const char* p = lines.data();
  const size_t size = lines.size();
  for (size_t s = 0; s < size; ++counts.read) {
    const char* lf = static_cast<const char*>(std::memchr(p + s, '\n', size - s));
    if (!lf && size - s == 1 && p[s] == '\r') break;
    const size_t end = lf ? static_cast<size_t>(lf - p) : size;
    AnnotateOneLine(std::string_view(p + s, WithoutCr(p + s, end - s)), rule, suffixes, out, counts);
    s = end + 1;
  }
}

void AnnotateOneLine(std::string_view line, const NumberRule& rule, Suffixes& suffixes,
                     platform::TextWriter& out, LineCounts& counts) {
  char first7[7];
  const bool has = FindNumber(line, rule, first7);
  if (!has && !suffixes.all()) return;
  const uint32_t suffix = has ? suffixes.Get(KeyOf(first7)) : suffixes.NoNumber();
  out.Write(line);
  out.Write(suffixes.View(suffix));
  ++counts.written;
  if (has) counts.unknown += Suffixes::unknown(suffix);
}

}  // namespace nomvex::annotation
