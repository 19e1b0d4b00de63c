// Lines too long to hold: scanned part by part, then written from the file
// again or from a scratch file that kept their parts.
#include "annotate/long_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "annotate/normalize.h"

namespace nomvex::annotation {
namespace {

void ScanPlain(LineScan& scan, std::string_view bytes) {
  for (size_t w = 0; w < bytes.size() && !scan.found; w += 64) {
    const size_t n = std::min<size_t>(64, bytes.size() - w);
    scan.Segment(Classify(bytes.data() + w, n), bytes.data() + w, n);
  }
}

// A line too long to hold (a multi-gigabyte line, /dev/zero) is scanned
// part by part, CRs dropped.  Only a run's length and first seven digits
// decide a line under the plain rule, so a qualifying run is known at its
// seventh digit: the parts before it are kept where they can be had again,
// and written once the line is known to be written; the rest is written as
// it comes.  (A column or normalisation needs the whole line: their lines
// are held as before.)
void ScanPart(PartScan& scan, std::string_view part) { scan.Add(part); }

// Writes the suffix of a long line found to hold a number, and counts it.
void EndLongLine(const LineScan& scan, bool count, Suffixes& suffixes,
                 platform::TextWriter& out, LineCounts& counts) {
  if (count) ++counts.read;
  if (!scan.found) {
    if (suffixes.all()) {
      out.Write(suffixes.View(suffixes.NoNumber()));
      ++counts.written;
    }
    return;
  }
  const uint32_t suffix = suffixes.Get(KeyOf(scan.first7));
  out.Write(suffixes.View(suffix));
  ++counts.written;
  if (count) counts.unknown += Suffixes::unknown(suffix);
}

// A long line loses every CR, as a streamed one does (StreamedLongLine::Add):
// its quotes are never followed that far.  The stretch lies at the start of
// `buf`.
std::string_view WithoutCr(platform::BigVector<char>& buf, std::string_view stretch) {
  char* p = buf.data();
  char* end = p + stretch.size();
  char* out = static_cast<char*>(std::memchr(p, '\r', stretch.size()));
  if (!out) return stretch;
  for (const char* q = out + 1; q < end; ++q)
    if (*q != '\r') *out++ = *q;
  return std::string_view(p, static_cast<size_t>(out - p));
}

}  // namespace

void PartScan::Add(std::string_view part) {
  while (!part.empty() && !scan.found) {
    if (!held_.empty()) {
      const size_t take = std::min(part.size(), kPlus81Reach - held_.size());
      held_.append(part.data(), take);
      part.remove_prefix(take);
      if (held_.size() == kPlus81Reach) Release();
      continue;
    }
    // Up to and with the next "+", which ends the run before it.
    const void* plus = std::memchr(part.data(), '+', part.size());
    const size_t n =
        plus ? static_cast<size_t>(static_cast<const char*>(plus) - part.data()) + 1 : part.size();
    ScanPlain(scan, part.substr(0, n));
    if (plus && !scan.found) held_.assign(1, '+');
    part.remove_prefix(n);
  }
}

void PartScan::Release() {
  const std::string held = std::move(held_);
  held_.clear();
  char first7[7];
  const RunKind kind = Plus81Kind(held, first7);
  scan.Take(kind, first7);
  if (kind != RunKind::kNone) {
    // Past the "+81" number; the rest of the held bytes is scanned anew.
    if (!scan.found) Add(std::string_view(held).substr(1));
    return;
  }
  Add(std::string_view(held).substr(1));  // a later "+" in it is held anew
}

void PartScan::End() {
  while (!held_.empty() && !scan.found) Release();
  if (!scan.found) scan.Finish();
  scan.Decide();
}

LongLineEnd AnnotateLongLine(const platform::PieceReader& pieces, uint64_t at,
                             Suffixes& suffixes, platform::TextWriter& out,
                             platform::BigVector<char>& buf, const ConvertOptions& options,
                             LineCounts& counts) {
  LongLineEnd end;
  PartScan part_scan(suffixes.utf8());
  LineScan& scan = part_scan.scan;
  platform::PieceReader::Stretch s;
  // Reads the line from its start, a stretch at a time, handing each to
  // `take` until the line ends or `take` wants no more; false on a stop or
  // a read error.
  auto stretches = [&](auto take) {
    uint64_t pos = at;
    do {
      if (Stopped(options)) return false;
      s = pieces.ReadLongLine(pos, buf);
      if (s.error) {
        end.error = s.error;
        return false;
      }
      s.bytes = WithoutCr(buf, s.bytes);
    } while (take(s.bytes) && !s.line_ended);
    return true;
  };
  if (!stretches([&](std::string_view part) {
        ScanPart(part_scan, part);
        return !scan.found;
      }))
    return end;
  if (!scan.found) part_scan.End();  // a run open where the line ends counts
  if ((scan.found || suffixes.all()) && !stretches([&](std::string_view part) {
        out.Write(part);
        return !out.error();
      }))
    return end;
  EndLongLine(scan, options.count_lines, suffixes, out, counts);
  end.end_of_data = s.end_of_data;
  return end;
}

void StreamedLongLine::Begin() {
  scan_ = PartScan(suffixes_.utf8());
  writing_ = false;
  kept_.Clear();
}

void StreamedLongLine::Add(std::string_view part) {
  while (!part.empty() && !error_) {
    const void* cr = std::memchr(part.data(), '\r', part.size());
    const size_t n = cr ? static_cast<size_t>(static_cast<const char*>(cr) - part.data())
                        : part.size();
    AddWithoutCr(part.substr(0, n));
    part.remove_prefix(cr ? n + 1 : n);
  }
}

void StreamedLongLine::End(bool count, LineCounts& counts) {
  if (!scan_.scan.found) {
    scan_.End();
    if (scan_.scan.found || suffixes_.all()) WriteKept();
  }
  if (!error_) EndLongLine(scan_.scan, count, suffixes_, out_, counts);
  kept_.Clear();
}

void StreamedLongLine::AddWithoutCr(std::string_view bytes) {
  if (bytes.empty()) return;
  if (writing_) {
    out_.Write(bytes);
    return;
  }
  error_ = kept_.Append(scratch_dir_, bytes);
  ScanPart(scan_, bytes);
  if (scan_.scan.found) WriteKept();
}

void StreamedLongLine::WriteKept() {
  writing_ = true;
  constexpr size_t kBlock = 1 << 20;
  for (uint64_t at = 0; at < kept_.size() && !error_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, kept_.size() - at));
    const ssize_t got = kept_.Read(out_.Reserve(n), n, at);
    if (got <= 0) {
      error_ = got < 0 ? static_cast<int>(-got) : EIO;
      return;
    }
    out_.Commit(static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
  kept_.Clear();
}

}  // namespace nomvex::annotation
