// Records of several lines: found by masks where quotes are, told exactly by
// a small state machine, and annotated on their own.
#include "annotate/records.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "annotate/kinds.h"
#include "annotate/lines.h"
#include "annotate/scan.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace nomvex::annotation {
namespace {

enum class Csv : unsigned char { kFieldStart, kUnquoted, kQuoted, kQuoteSeen };

// The scans of records are built twice, as the line loop is (NOMVEX_CLONES):
// on some processors vector code for the older ones runs far slower after
// the C library's AVX-512 memchr, which they call between blocks.

// The first quote or LF in p[i, stop), or stop.
NOMVEX_CLONES size_t FindQuoteOrLf(const char* p, size_t i, size_t stop) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= stop; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lf)));
    if (m) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  while (i < stop && p[i] != '"' && p[i] != '\n') ++i;
  return i;
}

// Reads p[i, stop) on from `state`.  True at the first LF outside quotes,
// with i just past it.  A quote opens a field only at the field's start;
// anywhere else outside quotes it is a plain character.
NOMVEX_CLONES bool ToRecordEnd(const char* p, size_t& i, size_t stop, char delimiter,
                               Csv& state) {
  while (i < stop) {
    if (state == Csv::kQuoted) {
      // Inside quotes only the next quote matters, however long the field.
      const void* q = std::memchr(p + i, '"', stop - i);
      if (!q) {
        i = stop;
        return false;
      }
      i = static_cast<size_t>(static_cast<const char*>(q) - p) + 1;
      state = Csv::kQuoteSeen;
      continue;
    }
    if (state == Csv::kQuoteSeen) {  // "" inside quotes, maybe with dropped CRs between
      size_t k = i;
      while (k < stop && p[k] == '\r') ++k;
      if (k == stop) {
        i = stop;
        return false;
      }
      if (p[k] == '"') {
        i = k + 1;
        state = Csv::kQuoted;
        continue;
      }
    }
    // Outside quotes only a quote or an LF changes anything; the byte before
    // a quote tells whether it starts a field.
    const size_t j = FindQuoteOrLf(p, i, stop);
    // CRs there end no CR LF: they are dropped, and do not stand between a
    // delimiter and the quote.
    size_t k = j;
    while (k > i && p[k - 1] == '\r') --k;
    const bool at_start = k == i ? state == Csv::kFieldStart : p[k - 1] == delimiter;
    if (j == stop) {
      state = at_start ? Csv::kFieldStart : Csv::kUnquoted;
      i = stop;
      return false;
    }
    i = j + 1;
    if (p[j] == '\n') {
      state = Csv::kFieldStart;
      return true;
    }
    state = at_start ? Csv::kQuoted : Csv::kUnquoted;
  }
  return false;
}

NOMVEX_CLONES bool LineEndsOpen(std::string_view data, size_t start, char delimiter) {
  const void* lf = std::memchr(data.data() + start, '\n', data.size() - start);
  const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data.data()) + 1
                        : data.size();
  Csv state = Csv::kFieldStart;
  size_t i = start;
  return !ToRecordEnd(data.data(), i, end, delimiter, state) && state == Csv::kQuoted;
}

// Bits of quotes, LFs and delimiters among 64 readable bytes.
struct CsvMasks {
  uint64_t quote = 0, lf = 0, delimiter = 0;
};

[[gnu::always_inline]] inline CsvMasks ClassifyCsv(const char* p, char delimiter) {
  CsvMasks m;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n');
  const __m128i delim = _mm_set1_epi8(delimiter);
  for (int at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    auto bits = [&](__m128i x) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x))))
             << at;
    };
    m.quote |= bits(quote);
    m.lf |= bits(lf);
    m.delimiter |= bits(delim);
  }
#else
  for (int i = 0; i < 64; ++i) {
    m.quote |= static_cast<uint64_t>(p[i] == '"') << i;
    m.lf |= static_cast<uint64_t>(p[i] == '\n') << i;
    m.delimiter |= static_cast<uint64_t>(p[i] == delimiter) << i;
  }
#endif
  return m;
}

}  // namespace

NOMVEX_CLONES RecordEnd FindRecordEnd(std::string_view data, size_t start, char delimiter,
                                      size_t limit, bool at_end) {
  const char* p = data.data();
  const size_t size = data.size();
  const size_t edge = size - start > limit ? start + limit : size;
  Csv state = Csv::kFieldStart;
  size_t i = start;
  if (ToRecordEnd(p, i, edge, delimiter, state)) return {RecordEnd::kClosed, i};
  if (edge == size && at_end) {
    // The data's last line, without an LF: it ends the record unless a
    // quote is still open.
    if (state != Csv::kQuoted) return {RecordEnd::kClosed, size};
    return {RecordEnd::kPlain, size};
  }
  if (edge == size) return {RecordEnd::kMore, start};
  // The quote never closed in time: its lines stay lines, up to the last one
  // that ends within the limit (at least the first).  Lines after them are
  // read afresh; no line among them is looked at again, so that no input
  // costs more than a second look at each byte.
  const char* lf = platform::FindLastByte(p + start, '\n', edge - start);
  if (!lf) lf = static_cast<const char*>(std::memchr(p + edge, '\n', size - edge));
  return {RecordEnd::kPlain, lf ? static_cast<size_t>(lf - p) + 1 : size};
}

NOMVEX_CLONES size_t FindOpenLine(std::string_view data, size_t from, size_t to, char delimiter) {
  const char* p = data.data();
  size_t at = from;
  // Where a quoted field is open by the count of quotes so far (all ones),
  // and whether the byte before `at` parts fields (or `at` starts a line).
  // While every quote that opens by that count follows a delimiter, an LF
  // or another quote, the count agrees with RFC 4180; where one does not,
  // its line is read byte by byte.
  uint64_t carry = 0, before = 1;
  while (at < to) {
    if (!carry) {
      // Outside quotes only a quote can open a field.
      const void* q = std::memchr(p + at, '"', to - at);
      if (!q) return to;
      const size_t quote = static_cast<size_t>(static_cast<const char*>(q) - p);
      if (quote != at) {
        const char b = p[quote - 1];
        before = b == delimiter || b == '\n';
        at = quote;
      }
    }
    const size_t n = std::min<size_t>(64, to - at);
    char tail[64];
    const char* w = p + at;
    if (n < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, w, n);
      w = tail;
    }
    CsvMasks m = ClassifyCsv(w, delimiter);
    if (n < 64) {
      const uint64_t valid = (uint64_t{1} << n) - 1;
      m.quote &= valid;
      m.lf &= valid;
      m.delimiter &= valid;
    }
    const uint64_t inside = PrefixXor(m.quote) ^ carry;
    const uint64_t parts = m.quote | m.lf | m.delimiter;
    const uint64_t odd = m.quote & inside & ~((parts << 1) | before);
    const uint64_t open = m.lf & inside;
    if (odd | open) {
      const size_t e = at + static_cast<size_t>(__builtin_ctzll(odd | open));
      const char* lf = e > from ? platform::FindLastByte(p + from, '\n', e - from) : nullptr;
      const size_t line = lf ? static_cast<size_t>(lf - p) + 1 : from;
      if (LineEndsOpen(data, line, delimiter)) return line;
      const void* end = std::memchr(p + e, '\n', data.size() - e);
      if (!end) return to;
      at = static_cast<size_t>(static_cast<const char*>(end) - p) + 1;
      carry = 0;
      before = 1;
      continue;
    }
    carry = inside >> 63 ? ~uint64_t{0} : 0;
    before = parts >> 63;
    at += n;
  }
  return to;
}

size_t RecordAnnotator::Annotate(std::string_view data, size_t own, bool at_end) {
  const char delimiter = rule_.delimiter;
  // One look for CRs that end no CR LF, rather than one a record.
  stray_cr_ = FindStrayCr(data.data(), data.size()) < data.size() ||
              (!data.empty() && data.back() == '\r');
  auto lines = [&](size_t from, size_t to) {
    if (to <= from) return;
    const std::string_view part = data.substr(from, to - from);
    AnnotateLinesBy(stray_cr_ ? WithoutStrayCr(part, delimiter, clean_) : part, rule_, count_,
                    suffixes_, out_, counts_);
  };
  size_t at = 0;
  while (at < own) {
    // A CR left at the very end of the data is no record.
    if (at_end && at + 1 == data.size() && data[at] == '\r') return data.size();
    const size_t open = header_ ? at : FindOpenLine(data, at, own, delimiter);
    lines(at, open);
    at = open;
    if (at >= own) break;
    const RecordEnd r = FindRecordEnd(data, at, delimiter, limit_, at_end);
    if (r.kind == RecordEnd::kMore) return at;
    if (r.kind == RecordEnd::kPlain && header_) {
      // The header is its first line alone.  The stretch's stray CRs are
      // told from its start, as in any stretch of plain lines: a quote the
      // header leaves open keeps the CRs after it as it does without
      // --header.
      std::string_view stretch = data.substr(at, r.end - at);
      if (stray_cr_) stretch = WithoutStrayCr(stretch, delimiter, stretch_);
      const size_t lf = stretch.find('\n');
      const size_t end = lf == std::string_view::npos ? stretch.size() : lf + 1;
      WriteCleanRecord(stretch.substr(0, end));
      if (end < stretch.size())
        AnnotateLinesBy(stretch.substr(end), rule_, count_, suffixes_, out_, counts_);
    } else if (r.kind == RecordEnd::kPlain) {
      lines(at, r.end);
    } else {
      WriteRecord(data.substr(at, r.end - at));
    }
    at = r.end;
  }
  return at;
}

void RecordAnnotator::WriteRecord(std::string_view record) {
  WriteCleanRecord(stray_cr_ ? WithoutStrayCr(record, rule_.delimiter, clean_) : record);
}

void RecordAnnotator::WriteCleanRecord(std::string_view record) {
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  record = record.substr(0, WithoutCr(record.data(), record.size()));
  if (count_) ++counts_.read;
  if (header_) {
    header_ = false;
    out_.Write(record);
    out_.Write(suffixes_.Header());
    ++counts_.written;
    return;
  }
  AnyNumber any;
  const bool found =
      rule_.kinds ? FindAnyNumber(record, rule_, any) : FindNumber(record, rule_, any.first7);
  if (found) {
    uint64_t unknown = 0;
    const std::string_view suffix = AnySuffix(any, rule_.kinds, suffixes_, unknown);
    out_.Write(record);
    out_.Write(suffix);
    ++counts_.written;
    if (count_) counts_.unknown += unknown;
  } else if (suffixes_.all()) {
    out_.Write(record);
    out_.Write(suffixes_.View(suffixes_.NoNumber()));
    ++counts_.written;
  }
}

std::vector<std::string> SplitFields(std::string_view record, char delimiter) {
  std::vector<std::string> fields(1);
  Csv state = Csv::kFieldStart;
  for (char c : record) {
    if (state == Csv::kQuoted) {
      if (c == '"') state = Csv::kQuoteSeen;
      else fields.back() += c;
    } else if (c == delimiter) {
      fields.emplace_back();
      state = Csv::kFieldStart;
    } else if (c == '"' && state == Csv::kFieldStart) {
      state = Csv::kQuoted;
    } else if (c == '"' && state == Csv::kQuoteSeen) {
      fields.back() += c;
      state = Csv::kQuoted;
    } else {
      fields.back() += c;
      state = Csv::kUnquoted;
    }
  }
  return fields;
}

namespace {

constexpr char kEndOfData = 0x1A;

// The offset of the first CR not followed by an LF (the last byte's
// follower is not known yet), or n.
size_t FindStrayCrNarrow(const char* p, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 17 <= n; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    __m128i stray = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
    if (int m = _mm_movemask_epi8(stray))
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\r' && i + 1 < n && p[i + 1] != '\n') return i;
  }
  return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same 32 bytes at a time, for processors with AVX2: this pass reads
// every byte of the file.
__attribute__((target("avx2"))) size_t FindStrayCrWide(const char* p, size_t n) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  size_t i = 0;
  for (; i + 33 <= n; i += 32) {
    __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    __m256i stray = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(here, cr));
    if (int m = _mm256_movemask_epi8(stray))
      return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
  return i + FindStrayCrNarrow(p + i, n - i);
}
#endif

// The state of a field after byte `c` outside quotes, where `parts` tells
// the bytes that part fields.
template <typename Parts>
Csv After(Csv state, char c, Parts parts) {
  if (c == '\n' || parts(c)) return Csv::kFieldStart;
  if (c == '"')
    return state == Csv::kFieldStart || state == Csv::kQuoteSeen ? Csv::kQuoted : Csv::kUnquoted;
  return Csv::kUnquoted;
}

}  // namespace

size_t EndMarkLength(std::string_view tail) {
  size_t i = tail.size();
  while (i > 0 && (tail[i - 1] == '\r' || tail[i - 1] == '\n')) --i;
  return i > 0 && tail[i - 1] == kEndOfData ? tail.size() - i + 1 : 0;
}

uint64_t SizeWithoutEndMark(int fd, uint64_t size) {
  char tail[4096];
  const uint64_t from = size > sizeof tail ? size - sizeof tail : 0;
  const ssize_t got = platform::ReadAt(fd, tail, static_cast<size_t>(size - from), from);
  if (got <= 0) return size;
  return from + static_cast<uint64_t>(got) -
         EndMarkLength(std::string_view(tail, static_cast<size_t>(got)));
}

int FirstByteOfFile(int fd, uint64_t size) {
  size = SizeWithoutEndMark(fd, size);
  char block[4096];
  for (uint64_t at = 0; at < size; at += sizeof block) {
    const ssize_t n = platform::ReadAt(fd, block, sizeof block, at);
    for (ssize_t i = 0; i < n && at + static_cast<uint64_t>(i) < size; ++i)
      if (block[i] != '\r') return static_cast<unsigned char>(block[i]);
    if (n < static_cast<ssize_t>(sizeof block)) break;
  }
  return -1;
}

int FirstByteAhead(platform::TextReader& in) {
  for (size_t n = 4096;; n *= 2) {
    const std::string_view ahead = in.Peek(n);
    const bool whole = ahead.size() < n;
    const std::string_view data = whole ? ahead.substr(0, ahead.size() - EndMarkLength(ahead)) : ahead;
    const size_t at = data.find_first_not_of('\r');
    if (at != std::string_view::npos) return static_cast<unsigned char>(data[at]);
    if (whole) return -1;
  }
}

size_t FindStrayCr(const char* p, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return FindStrayCrWide(p, n);
#endif
  return FindStrayCrNarrow(p, n);
}

std::string_view WithoutStrayCr(std::string_view data, char delimiter, std::string& buf) {
  const size_t first = FindStrayCr(data.data(), data.size());
  // A CR that ends the data ends no CR LF either.
  if (first == data.size() && (data.empty() || data.back() != '\r')) return data;
  buf.clear();
  Csv state = Csv::kFieldStart;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (state == Csv::kQuoted) {
      if (c == '"') state = Csv::kQuoteSeen;
    } else if (c == '\r') {
      if (i + 1 == data.size() || data[i + 1] != '\n') continue;
    } else {
      state = After(state, c, [delimiter](char b) { return b == delimiter; });
    }
    buf += c;
  }
  return buf;
}

RecordEnds::Head RecordEnds::Examine(std::string_view head, bool at_end) {
  Head h;
  for (size_t i = 0; i < head.size() && !h.stray; ++i)
    h.stray = head[i] == '\r' && (i + 1 < head.size() ? head[i + 1] != '\n' : at_end);
  h.cr_only = h.stray && head.find('\n') == std::string_view::npos;
  return h;
}

void RecordEnds::Convert(std::string_view in, bool last, std::string& out) {
  out.reserve(out.size() + in.size() + 1);
  Csv state = static_cast<Csv>(state_);
  for (char c : in) {
    if (pending_cr_) {
      pending_cr_ = false;
      // A lone CR outside quotes ends a record; a CR LF stays as it is.
      out += c == '\n' ? '\r' : '\n';
      state = Csv::kFieldStart;
      if (c == '\n') {
        out += c;
        continue;
      }
    }
    if (state == Csv::kQuoted) {
      if (c == '"') state = Csv::kQuoteSeen;
    } else if (c == '\r') {
      pending_cr_ = true;
      continue;
    } else {
      // The delimiter is told later, from records read through here.
      state = After(state, c, [](char b) { return b == ',' || b == '\t' || b == ';'; });
    }
    out += c;
  }
  if (last && pending_cr_) {
    pending_cr_ = false;
    out += '\n';
  }
  state_ = static_cast<State>(state);
}

void FilterChain::Convert(std::string_view in, bool last, std::string& out) {
  if (filters_.empty()) {
    out.append(in);
    return;
  }
  for (size_t i = 0; i + 1 < filters_.size(); ++i) {
    std::string& to = between_[i % 2];
    to.clear();
    filters_[i]->Convert(in, last, to);
    in = to;
  }
  filters_.back()->Convert(in, last, out);
}

RecordStart ExamineRecords(platform::TextReader& in, size_t bom, const RecordOptions& options,
                           bool utf8) {
  // The first record, whole: a few kilobytes as a rule.
  std::string_view head;
  bool at_end = false;
  for (size_t n = 64 * 1024;; n *= 2) {
    head = in.Peek(bom + n);
    at_end = head.size() < bom + n;
    head.remove_prefix(std::min(bom, head.size()));
    // A reader of pieces shows the file as it is, its end-of-file mark too.
    if (at_end) head.remove_suffix(EndMarkLength(head));
    if (at_end || FindRecordEnd(head, 0, ',', kRecordLimit, false).kind != RecordEnd::kMore)
      break;
  }
  std::string clean;
  auto first = [&](char d) {
    const RecordEnd r = FindRecordEnd(head, 0, d, kRecordLimit, true);
    std::string_view record = head.substr(0, r.end);
    if (r.kind == RecordEnd::kPlain) record = record.substr(0, record.find('\n'));
    record = WithoutStrayCr(record, d, clean);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    return record.substr(0, WithoutCr(record.data(), record.size()));
  };
  RecordStart start;
  start.delimiter = options.delimiter;
  if (start.delimiter == 0) {
    // Tabs and no comma: tab-separated; semicolons outside quotes and no
    // comma: semicolon-separated, as Excel saves CSV where "," is the
    // decimal mark.
    const std::string_view record = first('\t');
    const bool no_comma = record.find(',') == record.npos;
    if (no_comma && record.find('\t') != record.npos) {
      start.delimiter = '\t';
    } else if (no_comma && SplitFields(first(';'), ';').size() > 1) {
      start.delimiter = ';';
    } else {
      start.delimiter = ',';
    }
  }
  if (options.column_name.empty()) return start;
  const std::string name = utf8 ? options.column_name : platform::ToCp932(options.column_name);
  const std::vector<std::string> fields = SplitFields(first(start.delimiter), start.delimiter);
  const auto it = std::find(fields.begin(), fields.end(), name);
  if (it != fields.end()) start.column = static_cast<size_t>(it - fields.begin()) + 1;
  return start;
}

}  // namespace nomvex::annotation
