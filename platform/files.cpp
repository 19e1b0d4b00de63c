/*
 * Wraps POSIX descriptors for reading and writing the annotated text. TextReader buffers a stream
 * in chunks and hands out runs of whole lines, optionally through a ByteFilter that converts bytes
 * as they are read. PieceReader splits a regular file into fixed-size pieces read by offset; each
 * piece owns the lines that start in it, and a line over the limit is read with ReadLongLine.
 * TextWriter buffers output, or holds all of it when asked, and writes it through an optional
 * filter that Close finishes. ScratchFile appends to a file created on first use.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"
#include "platform/system.h"
#include "platform/transcode.h"

namespace nomvex::platform {
namespace {

// A read or write call can cost tens of microseconds on a virtual machine:
// at a megabyte a call that is little next to the copying.  The buffers come
// from the huge-page region, so their size costs no faults.
constexpr size_t kChunk = 1 << 20;

}  // namespace

// Returns the PID from a name of the form FILE.nomvex-PID-N, or 0 for any other shape. Example:
// for file "a.csv", "a.csv.nomvex-412-3" gives 412, while "a.csv.nomvex-412" and
// "a.csv.nomvex-412-3-1" give 0.
uint64_t TemporaryOwner(std::string_view name, std::string_view file) {
  constexpr std::string_view kMark = ".nomvex-";
  if (!name.starts_with(file) || name.substr(file.size()).substr(0, kMark.size()) != kMark) return 0;
  // PID-N and nothing else: any other name is not ours to remove.
  const std::string_view rest = name.substr(file.size() + kMark.size());
  const size_t dash = rest.find('-');
  // Capping the PID at 18 digits keeps the sum below it from overflowing uint64_t.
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
  // Only a regular file whose offset is still zero is read, so the bytes returned are exactly the
  // file's first bytes.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || lseek(fd, 0, SEEK_CUR) != 0) return false;
  bytes.resize(n);
  const ssize_t got = ReadAt(fd, bytes.data(), n, 0);
  if (got < 0) return false;
  // A short read shrinks bytes to what arrived, so a file smaller than n is returned whole.
  bytes.resize(static_cast<size_t>(got));
  return true;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) close(fd_);
}

int ScratchFile::Append(const std::string& dir, std::string_view bytes) {
  if (fd_ < 0) {
    // The scratch file is created in dir on the first append only.
    if (int err = CreateScratchFile(dir, fd_)) return err;
  }
  // Each write goes at size_, the running total, so appends stay in order whatever the
  // descriptor's offset; size_ grows only after a full write succeeds.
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

// Takes ownership of fd, which the destructor closes. A negative fd returns errno from the failed
// open. A directory is closed and refused with EISDIR. Only a regular file gets size_ from fstat,
// and a failed fstat keeps the reader as it is.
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

// Moves unread bytes to the front, grows the buffer, then reads into its free tail. Returns false
// at end of input, on error (kept in error_) or with no descriptor; once eof_ or error_ is set,
// every later call returns false.
bool TextReader::Fill() {
  if (eof_ || error_ || fd_ < 0) return false;
  if (buf_.empty()) buf_.resize(kChunk);
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // Doubling when less than half a chunk is free keeps each read at least half a chunk long, even
  // while one long line fills the buffer.
  if (buf_.size() - end_ < kChunk / 2) buf_.resize(buf_.size() * 2);
  const ssize_t got = filter_ ? ReadFiltered() : ReadSome(buf_.data() + end_, buf_.size() - end_);
  if (got < 0) {
    error_ = errno;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

// Bytes buffered but not yet handed out were read raw; they are converted now, so everything given
// out after this call has passed through the filter.
void TextReader::set_filter(ByteFilter* filter) {
  filter_ = filter;
  if (!filter_ || end_ == start_) return;
  // Read ahead but not given out: filtered as if read now.
  std::string ahead(buf_.data() + start_, end_ - start_), converted;
  filter_->Convert(ahead, eof_, converted);
  // Converted text can be longer than the raw bytes, so the buffer grows to hold it plus a chunk.
  if (buf_.size() < converted.size()) buf_.resize(converted.size() + kChunk);
  std::memcpy(buf_.data(), converted.data(), converted.size());
  start_ = 0;
  end_ = converted.size();
}

ssize_t TextReader::ReadSome(char* p, size_t n) {
  ssize_t got;
  do {
    got = read(fd_, p, n);
  } while (got < 0 && errno == EINTR && !StopSignalCaught());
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
  // The converted bytes may not fit in the free room, so the buffer grows to fit them exactly.
  if (buf_.size() - end_ < filtered_.size()) buf_.resize(end_ + filtered_.size());
  std::memcpy(buf_.data() + end_, filtered_.data(), filtered_.size());
  return static_cast<ssize_t>(filtered_.size());
}

// Hands out all buffered complete lines, up to the last LF, as one view that stays valid until the
// next call. Example: buffered "a\nb\nc" gives "a\nb\n" and keeps "c". With no LF it reads more.
// Past line_limit_ the pending bytes go out unfinished with partial_ set, and at end of input the
// remainder goes out without an LF.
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
    // Only the newly read bytes are searched next, because the earlier ones held no LF; the offset
    // is rebuilt from start_ because Fill may have moved the bytes to the front.
    searched = start_ + pending;
  }
}

// Reads until n bytes are buffered or input ends, without consuming them; the view may be shorter
// than n.
std::string_view TextReader::Peek(size_t n) {
  while (end_ - start_ < n && Fill()) {
  }
  return {buf_.data() + start_, end_ - start_};
}

// count_ rounds up and is at least one, so an empty file still has one piece: a size of 10 with
// pieces of 4 gives 3 pieces.
PieceReader::PieceReader(int fd, uint64_t size, size_t piece_size, size_t line_limit)
    : fd_(fd), size_(size), piece_(piece_size), line_limit_(std::max<size_t>(1, line_limit)),
      count_(static_cast<size_t>(std::max<uint64_t>(1, (size_ + piece_size - 1) / piece_size))) {}

// Reads up to n bytes at `at` onto the end of buf, clamped to the file's size, growing buf by at
// least half; returns 0 at or past the end.
ssize_t PieceReader::Append(BigVector<char>& buf, size_t& used, uint64_t at, size_t n) const {
  n = static_cast<size_t>(std::min<uint64_t>(n, at < size_ ? size_ - at : 0));
  if (n == 0) return 0;
  if (buf.size() < used + n) buf.resize(std::max(used + n, buf.size() + buf.size() / 2));
  const ssize_t got = ReadAt(fd_, buf.data() + used, n, at);
  if (got > 0) used += static_cast<size_t>(got);
  return got;
}

// Returns the lines that start inside the piece, through the LF of the line that crosses its end.
// Example, with pieces of 4 bytes over "ab\ncdef\ng": piece 0 gives "ab\ncdef\n", piece 1 gives
// nothing because its only line began in piece 0, and piece 2 gives "g".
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
  // Extends in steps that start at 4 KiB and double up to the piece size plus 4 KiB, never more
  // than line_limit_ past the piece; each read is cut back to just after its first LF.
  for (size_t step = 4096; buf[used - 1] != '\n'; step = std::min(step * 2, piece_ + 4096)) {
    // The line passed the limit, so lines end at the piece's last LF (or are empty), and long_line
    // holds the file offset where the long line starts.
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
  piece.lines = std::string_view(buf.data() + start, used - start);
  return piece;
}

// Appends bytes read at `at` after the first `used` bytes of buf, keeping them only through the
// last LF unless the read reached the file's end. Example: reading "xy\nz" at 100 keeps 3 bytes,
// with next 103.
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
  more.added = keep;
  more.end_of_data = file_end;
  return more;
}

// Reads up to line_limit_ bytes at `at` and moves `at` past them, and past the LF when there is
// one; bytes excludes the LF. line_ended is set by an LF, or by reading nothing at the file's end.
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
  at += n + (lf != nullptr);
  s.bytes = std::string_view(p, n);
  return s;
}

TextWriter::~TextWriter() {
  if (fd_ >= 0) close(fd_);
}

// A failed fstat counts as not regular.
int TextWriter::Create(const std::string& path) {
  if (int err = CreateToWrite(path, fd_)) return err;
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  return 0;
}

// Any descriptor already held is closed before fd is taken.
void TextWriter::Adopt(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

// While holding, all output stays in buf_, because MakeRoom grows the buffer instead of flushing;
// n sets its starting size.
void TextWriter::Hold(size_t n) {
  holding_ = true;
  buf_.resize(n);
}

// Pending bytes are flushed first so the block lands after them; the block itself skips the buffer
// but still passes through the filter.
void TextWriter::WriteThrough(std::string_view block) {
  Flush();
  Put(block.data(), block.size());
}

// Puts a CR before every LF: "a\nb" becomes "a\r\nb".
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
  // After an error, further output is dropped and Close reports the error.
  if (error_ || size == 0) return;
  std::memcpy(Reserve(size), data, size);
  Commit(size);
}

// While holding, the buffer at least doubles; otherwise the buffered bytes are written first, and
// the buffer grows, to at least a chunk, only for a request larger than itself.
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
  // Each flush is converted with end of input false; Close ends the filter's input.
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
      // On EINTR the same bytes are tried again unless a stop signal was caught; any other error
      // sets error_, which ends the loop.
      if (errno != EINTR || StopSignalCaught()) error_ = errno;
      continue;
    }
    // A write of zero bytes would loop forever, so it counts as EIO.
    if (n == 0) error_ = EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Flushes, ends the filter's input, then closes, keeping the first error; a second call returns
// the stored error without touching any descriptor.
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
