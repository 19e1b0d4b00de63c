// What the program needs of the file system, in one place: the executable's
// own folder, reading and writing through big buffers, file identity and a
// rename that never replaces an existing file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.h"

namespace nomvex::platform {

class ByteFilter;  // platform/transcode.h

// The folder of the running executable, ending in "/" ("\\" on Windows).
// Names are UTF-8 on Windows too; the wide system calls get them converted.
std::string ExecutableDir();

// The user's own settings folder of the program, ending in "/", where the
// system has one (Linux: $XDG_CONFIG_HOME or ~/.config, then nomvex/;
// Windows: %APPDATA%\nomvex\); empty when there is none.
std::string UserSettingsDir();

// True when both names exist and are one file (links, aliases, other case).
bool SameFile(const std::string& a, const std::string& b);

bool Exists(const std::string& path);

// True when the name leads to a regular file (links followed).
bool IsRegularFile(const std::string& path);

// True when standard output is a regular file (a redirection to a file).
bool StdoutIsRegularFile();

// True when standard input is the regular file that `path` names.
bool StdinIsFile(const std::string& path);

// True when standard output is a regular file and the very file that
// `source` names (standard input when `source` is empty): writing there
// would feed the output back in as input.
bool OutputIsInput(const std::string& source);

// What tells that a file changed while it was read: its identity, size and
// time of last writing.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// 0 or an errno value.
int StampOf(int fd, FileStamp& stamp);
int StampOfName(const std::string& path, FileStamp& stamp);

// A lock that one run at a time may hold on a file, whatever the other
// programs do (advisory: flock on Linux, a lock beyond the file's end on
// Windows, which never stands in a reader's way).  Released when the lock
// goes.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();
  // Takes the lock on an open file that stays the caller's, without
  // waiting: 0 (also where the file system has no locks), or EWOULDBLOCK
  // when another run holds it.
  int Take(int fd);
  // The same on a file opened here to write (nothing is written), so that
  // a file the user may not write is refused as opening it would be: then
  // the errno value of the opening.
  int TakeName(const std::string& path);

 private:
  int owned_fd_ = -1;  // opened by TakeName
  int fd_ = -1;
};

// The folder of scratch files when the destination's own cannot be used:
// $TMPDIR (or the system's) and its name for messages ("$TMPDIR=/x/").
std::string TemporaryFolder();
std::string TemporaryFolderName();

// Removes the temporaries "PATH.nomvex-PID-N" beside `path` that a process
// left behind when it was killed, once no process of that number runs.
void RemoveStaleTemporaries(const std::string& path);
// The process number in `name` when it is a temporary of the file named
// `file` ("FILE.nomvex-PID-N"), else 0.
uint64_t TemporaryOwner(std::string_view name, std::string_view file);

// Renames without ever replacing an existing `to`; 0 or an errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

// Reads n bytes at `at` unless the file ends first, without moving the
// descriptor's position (several threads may read one file): the count, or
// -errno.
ssize_t ReadAt(int fd, char* p, size_t n, uint64_t at);

// Removes a file; 0 or an errno value.
int RemoveFile(const std::string& path);

// Whether a name is a regular file itself (a link is not): 0 or an errno
// value (ENOENT when nothing has the name).
int NameIsRegular(const std::string& path, bool& regular);

// A second descriptor of an open file, not handed to child processes; -1
// with errno set on failure.
int DuplicateFd(int fd);

// The new content of a file that is replaced whole: written to a new file
// in the same folder, which takes the file's name only once complete, so
// that the name always holds either the old content or the whole new one.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { Discard(); }

  // Creates the new file beside `path`, with the owner and group of
  // `original` where the process may set them and its permission bits, never
  // readable by more than the original: a group that cannot be kept gets
  // only what others get.  Where the system allows it the file has no name
  // until Commit, so that nothing is left behind if the process dies.
  // 0 or an errno value.
  int Create(const std::string& path, const struct stat& original);
  int fd() const { return fd_; }
  // Moves the file at `path` to `backup` (never replacing an existing one)
  // and the new file to `path`.  Where hard links work, `path` never stops
  // naming a whole file: the backup is linked first, then the new file
  // renamed over `path`.  0 or an errno value (EEXIST: `backup` is taken);
  // after a failure `path` still holds the old content.
  int Commit(const std::string& backup);
  // Removes the new file, if it was not committed.
  void Discard();
  // The name the last failure concerns when it is not the file's nor the
  // backup's (an existing temporary, a file being copied); else empty.
  const std::string& failed_name() const { return failed_; }

  // The new content of an existing regular file `path` that is replaced
  // without a backup: written beside it, or beside the target of a
  // symbolic link (which stays a link), with the file's owner and mode, and
  // renamed over it by CommitOver once whole.  0 or an errno value.
  int CreateOver(const std::string& path);
  int CommitOver();
  // The file CreateOver writes over: `path`, or the target of its link.
  const std::string& path() const { return path_; }

  // A file to be made under `path`, which does not exist yet, created as
  // opening it would (the umask's permissions) but with no name, so that a
  // name never holds part of it; where the system has no unnamed files,
  // under a temporary name beside it.
  int CreateNew(const std::string& path);
  // Gives the new file its name (replacing a file that appeared there
  // meanwhile); 0 or an errno value.
  int CommitNew();

 private:
  int GiveName();  // an unnamed file gets a name beside `path_`
  int Rename();    // the new file over `path_`; discarded on failure

  std::string path_;
  std::string failed_;
  std::string temp_;  // the new file's name; empty while it has none
  int fd_ = -1;
};

// Bytes that must wait on disk, not in memory: a file with no name where
// the system allows it (otherwise its name is removed at once, or it goes
// when closed), made at the first Append in `dir` (unless empty) or else
// the temporary folder.
class ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Adds bytes at the end; 0 or an errno value.
  int Append(const std::string& dir, std::string_view bytes);
  uint64_t size() const { return size_; }
  // Up to n bytes from `at`: the count, or -errno.
  ssize_t Read(char* p, size_t n, uint64_t at) const;
  // Empty again; the file is written over.
  void Clear() { size_ = 0; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The folder part of a name, ending in "/" ("./" for a bare name; on
// Windows "\\" or ":" may end it too).
std::string FolderOf(const std::string& path);

// The first `n` bytes of an open regular file (all of a shorter one), read
// by offset so that the file's position does not move; false when the file
// is not regular or not positioned at its start (standard input may be
// either), or cannot be read.
bool ReadFileStart(int fd, size_t n, std::string& bytes);

// Reads a file front to back through big buffers, its bytes as they are:
// what ends a record, and what a CR or a 0x1A means, is the caller's to
// decide.  Lines of any length come whole; memory grows with the longest
// line, never with the file.  A read interrupted by a stop signal
// (StopOnSignals) gives up with error EINTR; by any other, it goes on.
class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // 0 or an errno value (EISDIR for a folder).
  int Open(const std::string& path);
  // Reads from an open descriptor (standard input), which it then owns.
  int Adopt(int fd);
  // What is read goes through `filter` (UTF-16 to UTF-8, a change of the
  // bytes the caller wants) before it is given out; set before the first
  // read.  What was read ahead already (Peek) goes through it as well.
  void set_filter(ByteFilter* filter);
  // The next run of whole lines, each ending in LF (the last line of the
  // data may have none); false at the end of the data or on error.  The
  // view stays valid until the next call.
  //
  // With a line limit, a line that grows past it without an LF comes in
  // parts instead (partial_line() tells one, with no LF in it); the next
  // call goes on with the rest of that line.  Memory then stays within the
  // limit and a read, whatever the lines.
  bool NextLines(std::string_view& lines);
  void set_line_limit(size_t bytes) { line_limit_ = bytes; }
  bool partial_line() const { return partial_; }
  // The data not yet given out, at least `n` bytes of it unless the data
  // ends first; nothing is consumed.  Valid until the next call.
  std::string_view Peek(size_t n);
  int error() const { return error_; }
  uint64_t bytes_read() const { return bytes_read_; }
  uint64_t size() const { return size_; }  // 0 when unknown (a pipe)
  bool is_regular_file() const { return regular_; }
  int fd() const { return fd_; }

 private:
  bool Fill();  // reads more; false at the end or on error
  ssize_t ReadSome(char* p, size_t n);  // read(2), again after a signal but a stop signal
  ssize_t ReadFiltered();  // as read(2), into buf_ at end_, through filter_

  int fd_ = -1;
  int error_ = 0;
  bool eof_ = false;
  bool regular_ = false;
  bool partial_ = false;
  size_t line_limit_ = 0;  // 0: none
  ByteFilter* filter_ = nullptr;
  bool raw_eof_ = false;
  std::string raw_, filtered_;
  uint64_t bytes_read_ = 0;
  uint64_t size_ = 0;
  BigVector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

// A regular file read in pieces, by several threads at once.  Piece i holds
// the lines that start in its bytes [i * piece_size, (i + 1) * piece_size),
// the last of them whole (it may reach into later pieces), bytes as they
// are.  The pieces in order give what TextReader gives of the file's first
// `size` bytes.
class PieceReader {
 public:
  static constexpr uint64_t kNoLongLine = ~uint64_t{0};
  struct Piece {
    std::string_view lines;  // whole lines, in the caller's buffer
    bool end_of_data = false;
    uint64_t end = 0;  // where the piece's bytes end in the file
    int error = 0;
    // Where the piece's last line starts in the file, when it reaches more
    // than the line limit past its start: it is not in `lines`, and is read
    // with ReadLongLine.
    uint64_t long_line = kNoLongLine;
    uint64_t lines_end = 0;  // where the bytes of `lines` end in the file
  };
  // A part of a line too long to hold.
  struct Stretch {
    std::string_view bytes;  // at the start of the caller's buffer
    bool line_ended = false;  // at its LF or the end of the data
    bool end_of_data = false;
    int error = 0;
  };

  // The file stays the caller's; only its first `size` bytes are read.  A
  // last line reaching more than `line_limit` bytes past the piece is left
  // to ReadLongLine.
  PieceReader(int fd, uint64_t size, size_t piece_size, size_t line_limit = ~size_t{0});
  size_t count() const { return count_; }
  size_t piece_size() const { return piece_; }
  size_t line_limit() const { return line_limit_; }
  uint64_t size() const { return size_; }
  // May be called from any thread, each with a buffer of its own.
  Piece Read(size_t index, BigVector<char>& buf) const;
  // The next stretch of at most the line limit of a line, from `at`, which
  // moves past it (past the LF at the line's end).
  Stretch ReadLongLine(uint64_t& at, BigVector<char>& buf) const;
  // The whole lines among the `n` bytes from `at` (a line's start), or all
  // of them where the file ends there, appended to buf after its first
  // `used` bytes: for a record that goes on past a
  // piece.
  struct More {
    size_t added = 0;
    uint64_t next = 0;  // where the lines read end in the file
    bool end_of_data = false;
    int error = 0;
  };
  More ReadMore(uint64_t at, size_t n, BigVector<char>& buf, size_t used) const;

 private:
  // Appends up to `n` bytes from `at` to buf[0, used); 0 at the end of the
  // file, or -errno.
  ssize_t Append(BigVector<char>& buf, size_t& used, uint64_t at, size_t n) const;

  int fd_;
  uint64_t size_;
  size_t piece_;
  size_t line_limit_;
  size_t count_;
};

// Text as the C runtime's text mode writes it: every LF becomes CR LF.
std::string ToTextMode(std::string_view text);

// Writes a file through a buffer, bytes as they are: text that holds LFs goes
// through ToTextMode first.  The first failing write is kept and later
// writes are dropped; a write interrupted by a stop signal fails so.
class TextWriter {
 public:
  using WriteFn = ssize_t (*)(int fd, const void* data, size_t size);

  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();

  // Creates or empties the file; 0 or an errno value.
  int Create(const std::string& path);
  // Writes to an open file, which the writer then owns.
  void Adopt(int fd);
  void Write(std::string_view text) {
    if (!text.empty() && text.size() <= buf_.size() - used_) {  // the common case, inline
      std::memcpy(buf_.data() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      Raw(text.data(), text.size());
    }
  }
  // Keeps what is written in memory instead of a file, growing as needed,
  // with room for `n` bytes to begin with: for a thread that waits for its
  // turn to write.
  void Hold(size_t n);
  std::string_view held() const { return {buf_.data(), used_}; }
  void Clear() { used_ = 0; }
  // Writes a block after what is buffered, without copying it.
  void WriteThrough(std::string_view block);
  // Room for `n` more bytes at the end of what is written, to be filled and
  // then kept with Commit: lets a caller copy in fixed-size blocks.
  char* Reserve(size_t n) {
    if (buf_.size() - used_ < n) MakeRoom(n);
    return buf_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  // Flushes and closes; 0 or the errno of the first failure.
  int Close();
  int error() const { return error_; }
  bool is_regular_file() const { return regular_; }
  // For a writer that seeks (a workbook's ZIP), with nothing buffered.
  int fd() const { return fd_; }
  // Tests put a failing write here to stand for a full disk.
  void set_write_fn(WriteFn fn) { write_ = fn; }
  // What is written goes through `filter` (UTF-8 to UTF-16) on its way to
  // the file.
  void set_filter(ByteFilter* filter) { filter_ = filter; }

 private:
  void Raw(const char* data, size_t size);
  void MakeRoom(size_t n);
  void Flush();
  void Put(const char* p, size_t n);
  void PutRaw(const char* p, size_t n);

  int fd_ = -1;
  int error_ = 0;
  bool regular_ = false;
  bool holding_ = false;
  WriteFn write_ = nullptr;
  ByteFilter* filter_ = nullptr;
  std::string filtered_;
  BigVector<char> buf_;
  size_t used_ = 0;
};

}  // namespace nomvex::platform
