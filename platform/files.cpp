#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <cerrno>
#include <cstring>

#include "platform/system.h"
#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

// A read or write call can cost tens of microseconds on a virtual machine:
// at a megabyte a call that is little next to the copying.  The buffers come
// from the huge-page region, so their size costs no faults.
constexpr size_t kChunk = 1 << 20;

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

size_t FindStrayCr(const char* p, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return FindStrayCrWide(p, n);
#endif
  return FindStrayCrNarrow(p, n);
}

// Removes every CR from p[0, n); the new length.
size_t DropCr(char* p, size_t n) {
  char* end = p + n;
  char* cr = static_cast<char*>(std::memchr(p, '\r', n));
  if (!cr) return n;
  char* out = cr;
  for (char* q = cr + 1; q < end; ++q)
    if (*q != '\r') *out++ = *q;
  return static_cast<size_t>(out - p);
}

// Removes from p[0, n) every CR not followed by an LF; the new length.  A CR
// LF stays whole: a line end loses its CR later, and one inside a quoted
// field is data.  A last CR, whose follower is not known yet, stays too.
size_t DropStrayCr(char* p, size_t n) {
  char* end = p + n;
  char* cr = static_cast<char*>(std::memchr(p, '\r', n));
  if (!cr) return n;
  char* out = cr;
  for (char* q = cr; q < end; ++q)
    if (*q != '\r' || q + 1 == end || q[1] == '\n') *out++ = *q;
  return static_cast<size_t>(out - p);
}

// Text mode on whole lines in place: a CR that stands anywhere but before
// an LF goes.  The new length.
size_t TextModeOnLines(char* p, size_t n) {
  return FindStrayCr(p, n) < n ? DropStrayCr(p, n) : n;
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
  const ssize_t got = ReadAt(fd, tail, static_cast<size_t>(size - from), from);
  if (got <= 0) return size;
  return from + static_cast<uint64_t>(got) -
         EndMarkLength(std::string_view(tail, static_cast<size_t>(got)));
}

uint64_t TemporaryOwner(std::string_view name, std::string_view file) {
  constexpr std::string_view kMark = ".nomvex-";
  if (!name.starts_with(file) || name.substr(file.size()).substr(0, kMark.size()) != kMark) return 0;
  // PID-N and nothing else: any other name is not ours to remove.
  const std::string_view rest = name.substr(file.size() + kMark.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 18 ||
      rest.find_first_not_of("0123456789-") != std::string_view::npos ||
      rest.find('-', dash + 1) != std::string_view::npos)
    return 0;
  uint64_t pid = 0;
  for (char c : rest.substr(0, dash)) pid = pid * 10 + static_cast<uint64_t>(c - '0');
  return pid;
}

bool StdoutIsRegularFile() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadFileStart(int fd, size_t n, std::string& bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_CUR) != 0) return false;
  bytes.resize(n);
  const ssize_t got = ReadAt(fd, bytes.data(), n, 0);
  if (got < 0) return false;
  bytes.resize(static_cast<size_t>(got));
  return true;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
}

int ScratchFile::Append(const std::string& dir, std::string_view bytes) {
  if (fd_ < 0) {
    if (int err = CreateScratchFile(dir, fd_)) return err;
  }
  if (int err = WriteAllAt(fd_, bytes.data(), bytes.size(), size_)) return err;
  size_ += bytes.size();
  return 0;
}

ssize_t ScratchFile::Read(char* p, size_t n, uint64_t at) const { return ReadAt(fd_, p, n, at); }

TextReader::~TextReader() {
  if (fd_ >= 0) close(fd_);
}

int TextReader::Open(const std::string& path) {
  int fd = -1;
  if (int err = OpenToRead(path, fd)) return err;
  return Adopt(fd);
}

int TextReader::Adopt(int fd) {
  fd_ = fd;
  if (fd_ < 0) return errno;
  struct stat st;
  if (fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      close(fd_);
      fd_ = -1;
      return EISDIR;
    }
    regular_ = S_ISREG(st.st_mode);
    if (regular_) size_ = static_cast<uint64_t>(st.st_size);
  }
  return 0;
}

bool TextReader::Fill() {
  if (eof_ || error_ || fd_ < 0) return false;
  if (buf_.empty()) buf_.resize(kChunk);
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ + held_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() - end_ - held_ < kChunk / 2) buf_.resize(buf_.size() * 2);
  ssize_t got;
  if (filter_) {
    got = ReadFiltered();
  } else {
    got = ReadSome(buf_.data() + end_ + held_, buf_.size() - end_ - held_);
  }
  if (got < 0) {
    error_ = errno;
    return false;
  }
  if (got == 0) {
    eof_ = true;  // a held end-of-file mark is dropped
    held_ = 0;
    return false;
  }
  // The bytes held at the last read's end come first: they are data after
  // all unless the data ends with them.
  char* fresh = buf_.data() + end_;
  const size_t fresh_size = held_ + static_cast<size_t>(got);
  held_ = EndMarkLength(std::string_view(fresh, fresh_size));
  const size_t n = fresh_size - held_;
  end_ += n;
  if (keep_cr_) return true;
  const bool stray = FindStrayCr(fresh, n) < n;
  if (stray_cr_) {
    // From the last read's last byte on: a CR there is told by this read's first.
    DropStrayCrFrom(end_ - n > start_ ? end_ - n - 1 : end_ - n);
  } else if (n > 0) {
    // A CR that ended the last read is judged by the first byte of this one;
    // it is still in the buffer, in the line not yet given out.
    stray_cr_ = (cr_at_end_ && fresh[0] != '\n') || stray;
    cr_at_end_ = fresh[n - 1] == '\r';
    if (stray_cr_) DropStrayCrFrom(start_);
  }
  return true;
}

void TextReader::set_keep_cr(bool keep) {
  keep_cr_ = keep;
  if (keep || end_ == start_) return;
  stray_cr_ = FindStrayCr(buf_.data() + start_, end_ - start_) < end_ - start_;
  cr_at_end_ = buf_[end_ - 1] == '\r';
  if (stray_cr_) DropStrayCrFrom(start_);
}

void TextReader::set_filter(ByteFilter* filter) {
  filter_ = filter;
  if (!filter_ || end_ + held_ == start_) return;
  // Read ahead but not given out: filtered as if read now.
  std::string ahead(buf_.data() + start_, end_ + held_ - start_), converted;
  filter_->Convert(ahead, eof_, converted);
  if (buf_.size() < converted.size()) buf_.resize(converted.size() + kChunk);
  std::memcpy(buf_.data(), converted.data(), converted.size());
  start_ = 0;
  held_ = eof_ ? 0 : EndMarkLength(converted);
  end_ = converted.size() - held_;
}

ssize_t TextReader::ReadSome(char* p, size_t n) {
  ssize_t got;
  do {
    got = read(fd_, p, n);
  } while (got < 0 && errno == EINTR && !(stop_ && stop_->load(std::memory_order_relaxed)));
  if (got > 0) bytes_read_ += static_cast<uint64_t>(got);
  return got;
}

ssize_t TextReader::ReadFiltered() {
  filtered_.clear();
  // A block may convert to nothing yet (half a character): read on.
  while (filtered_.empty() && !raw_eof_) {
    raw_.resize(kChunk / 2);
    const ssize_t got = ReadSome(raw_.data(), raw_.size());
    if (got < 0) return -1;
    raw_eof_ = got == 0;
    filter_->Convert(std::string_view(raw_.data(), static_cast<size_t>(got)), raw_eof_, filtered_);
  }
  if (buf_.size() - end_ - held_ < filtered_.size()) buf_.resize(end_ + held_ + filtered_.size());
  std::memcpy(buf_.data() + end_ + held_, filtered_.data(), filtered_.size());
  return static_cast<ssize_t>(filtered_.size());
}

void TextReader::DropStrayCrFrom(size_t from) {
  const size_t kept = DropStrayCr(buf_.data() + from, end_ - from);
  // The held bytes follow what is kept.
  if (held_) std::memmove(buf_.data() + from + kept, buf_.data() + end_, held_);
  end_ = from + kept;
}

std::string_view TextReader::TakeLine(size_t lf) {
  std::string_view line(buf_.data() + start_, lf - start_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  start_ = lf < end_ ? lf + 1 : end_;
  return line;
}

bool TextReader::NextLines(std::string_view& lines) {
  size_t searched = start_;
  partial_ = false;
  for (;;) {
    const char* base = buf_.data();
    const char* lf = end_ > searched ? FindLastByte(base + searched, '\n', end_ - searched) : nullptr;
    if (lf) {
      size_t last = static_cast<size_t>(static_cast<const char*>(lf) - base);
      lines = std::string_view(base + start_, last + 1 - start_);
      start_ = last + 1;
      return true;
    }
    size_t pending = end_ - start_;
    if (line_limit_ && pending > line_limit_) {
      lines = std::string_view(buf_.data() + start_, pending);
      start_ = end_;
      partial_ = true;
      return true;
    }
    if (!Fill()) {
      if (!eof_ || end_ == start_) return false;
      lines = std::string_view(buf_.data() + start_, end_ - start_);  // no LF at the end
      start_ = end_;
      return true;
    }
    searched = start_ + pending;
  }
}

bool TextReader::NextLine(std::string_view& line) {
  size_t searched = start_;
  for (;;) {
    const char* base = buf_.data();
    const void* lf = end_ > searched ? std::memchr(base + searched, '\n', end_ - searched) : nullptr;
    if (lf) {
      line = TakeLine(static_cast<size_t>(static_cast<const char*>(lf) - base));
      return true;
    }
    size_t pending = end_ - start_;
    if (!Fill()) {
      if (eof_ && end_ > start_) {  // a last line without LF
        line = TakeLine(end_);
        return true;
      }
      return false;
    }
    searched = start_ + pending;  // Fill moved the pending bytes to start_
  }
}

int TextReader::PeekFirstByte() {
  for (size_t at = start_;; ++at) {
    while (at >= end_) {
      size_t offset = at - start_;
      if (!Fill()) return -1;
      at = start_ + offset;
    }
    if (buf_[at] != '\r') return static_cast<unsigned char>(buf_[at]);
  }
}

std::string_view TextReader::Peek(size_t n) {
  while (end_ - start_ < n && Fill()) {
  }
  return {buf_.data() + start_, end_ - start_};
}

PieceReader::PieceReader(int fd, uint64_t size, size_t piece_size, size_t line_limit)
    : fd_(fd), size_(SizeWithoutEndMark(fd, size)), piece_(piece_size), line_limit_(std::max<size_t>(1, line_limit)),
      count_(static_cast<size_t>(std::max<uint64_t>(1, (size_ + piece_size - 1) / piece_size))) {}

int PieceReader::FirstByte() const {
  char block[4096];
  for (uint64_t at = 0;; at += sizeof block) {
    const ssize_t n = ReadAt(fd_, block, sizeof block, at);
    for (ssize_t i = 0; i < n && at + static_cast<uint64_t>(i) < size_; ++i)
      if (block[i] != '\r') return static_cast<unsigned char>(block[i]);
    if (n < static_cast<ssize_t>(sizeof block)) return -1;
  }
}

ssize_t PieceReader::Append(BigVector<char>& buf, size_t& used, uint64_t at, size_t n) const {
  n = static_cast<size_t>(std::min<uint64_t>(n, at < size_ ? size_ - at : 0));
  if (n == 0) return 0;
  if (buf.size() < used + n) buf.resize(std::max(used + n, buf.size() + buf.size() / 2));
  const ssize_t got = ReadAt(fd_, buf.data() + used, n, at);
  if (got > 0) used += static_cast<size_t>(got);
  return got;
}

PieceReader::Piece PieceReader::Read(size_t index, BigVector<char>& buf) const {
  Piece piece;
  const uint64_t begin = static_cast<uint64_t>(index) * piece_;
  piece.end = std::min(begin + piece_, size_);
  // The byte before the piece is read too: an LF there starts a line at
  // `begin`.
  const uint64_t from = begin > 0 ? begin - 1 : 0;
  // Room for the usual overrun into the next piece, once for all pieces.
  if (buf.size() < piece_ + 65536) buf.resize(piece_ + 65536);
  size_t used = 0;
  const ssize_t got = Append(buf, used, from, piece.end - from);
  if (got < 0) {
    piece.error = static_cast<int>(-got);
    return piece;
  }
  size_t start = 0;
  if (begin > 0) {
    const void* lf = std::memchr(buf.data(), '\n', used);
    if (!lf) return piece;  // inside a line that began earlier
    start = static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
  }
  piece.lines_end = from + used;
  // A line that starts after the piece's last byte is the next piece's.
  if (start == used) return piece;
  // The last line goes on to its LF, up to the line limit past the piece.
  const size_t own = used;
  for (size_t step = 4096; buf[used - 1] != '\n'; step = std::min(step * 2, piece_ + 4096)) {
    if (used - own >= line_limit_) {
      const char* lf = FindLastByte(buf.data() + start, '\n', own - start);
      const size_t last = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1
                             : start;
      piece.long_line = from + last;
      used = last;
      break;
    }
    const size_t before = used;
    const ssize_t got = Append(buf, used, from + used, std::min(step, line_limit_ - (used - own)));
    if (got < 0) {
      piece.error = static_cast<int>(-got);
      return piece;
    }
    if (got == 0) break;  // the last line of the data, without LF
    if (const void* lf = std::memchr(buf.data() + before, '\n', used - before))
      used = static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
  }
  piece.lines_end = from + used;
  const size_t n = TextModeOnLines(buf.data() + start, used - start);
  piece.lines = std::string_view(buf.data() + start, n);
  return piece;
}

PieceReader::More PieceReader::ReadMore(uint64_t at, size_t n, BigVector<char>& buf,
                                        size_t used) const {
  More more;
  more.next = at;
  size_t got = used;
  const ssize_t read = Append(buf, got, at, n);
  if (read < 0) {
    more.error = static_cast<int>(-read);
    return more;
  }
  size_t keep = got - used;
  const bool file_end = at + keep >= size_;
  if (!file_end) {
    const char* lf = FindLastByte(buf.data() + used, '\n', keep);
    keep = lf ? static_cast<size_t>(lf - (buf.data() + used)) + 1 : 0;
  }
  more.next = at + keep;
  more.added = TextModeOnLines(buf.data() + used, keep);
  more.end_of_data = file_end;
  return more;
}

PieceReader::Stretch PieceReader::ReadLongLine(uint64_t& at, BigVector<char>& buf) const {
  Stretch s;
  if (buf.size() < line_limit_) buf.resize(line_limit_);
  const ssize_t got =
      ReadAt(fd_, buf.data(), static_cast<size_t>(std::min<uint64_t>(line_limit_, at < size_ ? size_ - at : 0)), at);
  if (got < 0) {
    s.error = static_cast<int>(-got);
    return s;
  }
  char* p = buf.data();
  size_t n = static_cast<size_t>(got);
  s.line_ended = n == 0;
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', n));
  const size_t line = lf ? static_cast<size_t>(lf - p) : n;
  if (lf) {
    n = line;
    s.line_ended = true;
  }
  at += n + (lf && !s.end_of_data);
  s.bytes = std::string_view(p, DropCr(p, n));
  return s;
}

TextWriter::~TextWriter() {
  if (fd_ >= 0) close(fd_);
}

int TextWriter::Create(const std::string& path) {
  if (int err = CreateToWrite(path, fd_)) return err;
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return 0;
}

void TextWriter::Adopt(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

void TextWriter::Hold(size_t n) {
  holding_ = true;
  buf_.resize(n);
}

void TextWriter::WriteThrough(std::string_view block) {
  Flush();
  Put(block.data(), block.size());
}

std::string ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void TextWriter::Raw(const char* data, size_t size) {
  if (error_ || size == 0) return;
  std::memcpy(Reserve(size), data, size);
  Commit(size);
}

void TextWriter::MakeRoom(size_t n) {
  if (holding_) {
    buf_.resize(std::max(used_ + n, buf_.size() * 2));
    return;
  }
  Flush();
  if (n > buf_.size()) buf_.resize(std::max(n, kChunk));
}

void TextWriter::Flush() {
  Put(buf_.data(), used_);
  used_ = 0;
}

void TextWriter::Put(const char* p, size_t n) {
  if (!filter_ || n == 0) return PutRaw(p, n);
  filtered_.clear();
  filter_->Convert(std::string_view(p, n), false, filtered_);
  PutRaw(filtered_.data(), filtered_.size());
}

void TextWriter::PutRaw(const char* p, size_t left) {
  WriteFn fn = write_ ? write_ : &WriteFd;
  while (left > 0 && !error_) {
    ssize_t n = fn(fd_, p, left);
    if (n < 0) {
      if (errno != EINTR || (stop_ && stop_->load(std::memory_order_relaxed))) error_ = errno;
      continue;
    }
    if (n == 0) error_ = EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int TextWriter::Close() {
  if (fd_ < 0) return error_;
  Flush();
  if (filter_) {  // a character cut at the very end
    filtered_.clear();
    filter_->Convert({}, true, filtered_);
    PutRaw(filtered_.data(), filtered_.size());
  }
  if (close(fd_) != 0 && !error_) error_ = errno;
  fd_ = -1;
  return error_;
}

}  // namespace nomvex::platform
