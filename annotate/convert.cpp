// The policy of one annotation: which files, in place or not, the backup,
// a new DEST named only once whole, clean-up after a failure, and messages.
#include "annotate/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "annotate/pieces.h"
#include "annotate/records.h"
#include "annotate/run.h"
#include "annotate/stream.h"
#include "annotate/workbook.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/words.h"

namespace nomvex {

using annotation::AnnotatePieces;
using annotation::AnnotateStream;
using annotation::LineCounts;
using annotation::Reading;
using annotation::Stopped;
using annotation::StreamErrors;

namespace {

// A scratch file's descriptor, closed (and so the file gone) on every path.
struct ScratchFd {
  int fd = -1;
  ~ScratchFd() {
    if (fd >= 0) close(fd);
  }
};

// The whole annotation, from its scratch file over `destination`.  A
// signal does not cut it short: its handler only sets the stop flag, and
// the writes go on after it.  A crash or a full disk during the copy can
// still leave the destination part-written.  0 or an errno value.
int CopyOver(int from, const std::string& destination) {
  int to = -1;
  if (int err = platform::CreateToWrite(destination, to)) return err;
  std::string block(size_t{1} << 20, '\0');
  int err = 0;
  for (uint64_t at = 0;;) {
    const ssize_t got = platform::ReadAt(from, block.data(), block.size(), at);
    if (got <= 0) {
      err = got < 0 ? static_cast<int>(-got) : 0;
      break;
    }
    if ((err = platform::WriteAllAt(to, block.data(), static_cast<size_t>(got), at))) break;
    at += static_cast<uint64_t>(got);
  }
  if (close(to) != 0 && !err) err = errno;
  return err;
}

// One annotation, step by step: judge the names, open and judge the source,
// refuse what cannot be annotated before anything is written, open the
// destination, annotate, and make the result the destination's or clean up.
// Each step returns false once the report holds its failure.
class Conversion {
 public:
  Conversion(const NumberTable& table, const std::string& source, const std::string& destination,
             const ConvertOptions& options)
      : table_(table), source_(source), destination_(destination), options_(options),
        from_stdin_(options.dash_is_stdio && source == "-"),
        to_stdout_(options.dash_is_stdio && destination == "-") {}

  ConvertReport Run() {
    if (JudgeNames() && OpenSource() && JudgeSource() && JudgeRecords() && OpenDestination()) {
      Annotate();
      Finish();
    }
    return report_;
  }

 private:
  bool JudgeNames();
  bool OpenSource();
  bool JudgeSource();
  void SetUpReading();
  bool JudgeRecords();
  bool OpenDestination();
  bool OpenNamedDestination();
  void Annotate();
  void Finish();
  bool CleanUpAfterFailure();

  bool Fail(ConvertResult result, const std::string& path, int error) {
    // A signal may also show as an interrupted open, read or write.
    if (Stopped(options_)) result = ConvertResult::kStopped, error = 0;
    report_.result = result;
    report_.path = path;
    report_.error = error;
    return false;
  }
  // A failure to make or name the new file may concern a temporary name
  // that is taken: that name is given, not the file's.
  const std::string& Concerning(const std::string& path) const {
    return replacement_.failed_name().empty() ? path : replacement_.failed_name();
  }
  const std::string& WriteName() const { return in_place_ ? source_ : destination_; }
  // A megabyte a piece: its read and write calls cost little next to the
  // copying.
  size_t PieceSize() const { return options_.piece_size ? options_.piece_size : size_t{1} << 20; }
  // Standard input is read from where it stands, never by offset.  A
  // regular file past one piece is read in pieces even by one thread: a
  // long line is then read again from the file, not kept on disk.  A
  // CR-only file's record ends are told in order, by one reader.
  bool InPieces() const {
    return !workbook_.book && !from_stdin_ && !decoder_ && !cr_only_ && in_.is_regular_file() &&
           in_.size() > PieceSize();
  }

  const NumberTable& table_;
  const std::string& source_;
  const std::string& destination_;
  const ConvertOptions& options_;
  const bool from_stdin_, to_stdout_;
  bool in_place_ = false;
  std::string backup_;
  ConvertReport report_;

  platform::TextReader in_;
  platform::RunLock source_lock_;
  // A source that changes while it is read gives an annotation of no
  // version of it: its size and time are compared at the end.
  platform::FileStamp source_stamp_;
  bool stamped_ = false;
  annotation::WorkbookStart workbook_;
  SourceStart start_;
  // UTF-16 is annotated as UTF-8: converted as it is read, its mark with
  // it, and back as it is written.
  std::unique_ptr<platform::ByteFilter> decoder_, encoder_;
  // What the reader's bytes go through: the decoder, then a CR-only file's
  // record ends.
  annotation::FilterChain filters_;
  annotation::RecordEnds cr_ends_;
  bool cr_only_ = false;
  Reading reading_;

  platform::TextWriter out_;
  // In place, or over an existing destination, the annotation goes to a new
  // file (with the original's permissions and owner) that takes the name
  // only once it is whole.
  platform::Replacement replacement_;
  platform::RunLock destination_lock_;
  bool copy_over_ = false;         // an existing file whose folder takes no new file
  ScratchFd scratch_;              // the whole annotation, to be copied over it
  bool new_destination_ = false;   // written unnamed, named at the end
  bool over_destination_ = false;  // an existing file, replaced at the end

  int read_err_ = 0, write_err_ = 0, scratch_err_ = 0;
  bool out_of_memory_ = false;
};

bool Conversion::JudgeNames() {
  // Two names of one file would let creating the destination empty the
  // source before it is read: they are treated as the same name.  A
  // terminal or pipe has nothing to lose that way (/dev/stdin and
  // /dev/stdout in a terminal name one), and is read and written as usual.
  in_place_ = !from_stdin_ && !to_stdout_ &&
              (source_ == destination_ ||
               (platform::SameFile(source_, destination_) && platform::IsRegularFile(source_)));
  // Writing into the very file being read would read the output back
  // without end: refused before anything is read, as cat does.
  if (to_stdout_ && platform::OutputIsInput(from_stdin_ ? std::string() : source_))
    return Fail(ConvertResult::kOutputIsInput, from_stdin_ ? destination_ : source_, 0);
  // What a run killed on this file left behind goes first.
  if (!from_stdin_) platform::RemoveStaleTemporaries(source_);
  if (!in_place_) return true;
  backup_ = source_ + ".bak";
  // Only a regular file has content to keep and can be replaced whole;
  // moving a device, a pipe or a link away would harm the system, not
  // annotate a file.
  bool regular = false;
  const int lstat_error = platform::NameIsRegular(source_, regular);
  const bool exists = lstat_error == 0;
  if (exists && !regular) return Fail(ConvertResult::kNotRegularFile, source_, 0);
  // A run killed between linking the backup and the rename leaves FILE.bak
  // as a second name of FILE: removing that name loses nothing, and keeps
  // later runs from stopping at it for ever.
  bool backup_regular = false;
  if (exists && regular && platform::NameIsRegular(backup_, backup_regular) == 0 &&
      backup_regular && platform::SameFile(source_, backup_))
    platform::RemoveFile(backup_);
  // Never destroy an earlier backup, and never annotate it in place of the
  // file's current content.
  if (platform::Exists(backup_)) return Fail(ConvertResult::kBackupExists, backup_, EEXIST);
  if (!exists) return Fail(ConvertResult::kSourceOpen, source_, lstat_error);
  return true;
}

bool Conversion::OpenSource() {
  if (int err = from_stdin_ ? in_.Adopt(platform::DuplicateFd(STDIN_FILENO)) : in_.Open(source_))
    return Fail(ConvertResult::kSourceOpen, source_, err);
  // A second run in place on the same file, or one writing it as its
  // destination, would replace what this one is reading.
  if (in_place_ && source_lock_.Take(in_.fd()) == EWOULDBLOCK)
    return Fail(ConvertResult::kBusy, source_, 0);
  stamped_ = in_.is_regular_file() && platform::StampOf(in_.fd(), source_stamp_) == 0;
  return true;
}

// Before anything is written: a workbook is told by its content and read
// whole once, and a source neither encoding can read is refused whole.
bool Conversion::JudgeSource() {
  workbook_ = annotation::ExamineWorkbook(in_, to_stdout_, destination_, table_, options_);
  report_.workbook = workbook_.workbook;
  if (workbook_.refusal != ConvertResult::kDone) {
    Fail(workbook_.refusal, source_, 0);
    report_.refusal = workbook_.message;
    return false;
  }
  start_ = workbook_.book ? SourceStart{BinaryFormat::kNone, {TextEncoding::kUtf8}, -1}
                          : ExamineStart(in_, options_.encoding);
  if (Stopped(options_)) return Fail(ConvertResult::kStopped, source_, 0);
  report_.encoding = start_.encoding;
  report_.binary = start_.binary;
  if (start_.binary != BinaryFormat::kNone || !start_.encoding.supported())
    return Fail(ConvertResult::kUnsupportedEncoding, source_, 0);
  SetUpReading();
  return true;
}

void Conversion::SetUpReading() {
  decoder_ = Decoder(start_.encoding);
  encoder_ = Encoder(start_.encoding);
  if (decoder_) filters_.Add(decoder_.get());
  cr_only_ = start_.cr_only && !decoder_;
  if (cr_only_) filters_.Add(&cr_ends_);
  // Pieces are read by offset, up to the mark: the reader then only shows
  // the head, which needs no filter's buffers.  One reader of the whole
  // data drops the mark where the data ends (AnnotateStream).
  if (!workbook_.book && !InPieces() && (decoder_ || cr_only_)) in_.set_filter(&filters_);
  reading_.quoted = start_.first_byte == '"';
  reading_.bom = decoder_ ? kUtf8Bom.size() : start_.encoding.bom;
  reading_.rule = {options_.column, options_.normalize, start_.encoding.as_utf8()};
  reading_.rule.kinds = options_.kinds;
}

// The delimiter and the column named in the options, told from the first
// record (read from the decoded text, so that a UTF-16 file's tabs are seen).
bool Conversion::JudgeRecords() {
  if (workbook_.book) return true;
  const annotation::RecordStart records =
      annotation::ExamineRecords(in_, reading_.bom, options_.records, reading_.rule.utf8);
  if (Stopped(options_)) return Fail(ConvertResult::kStopped, source_, 0);
  if (!options_.records.column_name.empty() && records.column == 0)
    return Fail(ConvertResult::kNoSuchColumn, source_, 0);
  if (records.column) reading_.rule.column = records.column;
  reading_.rule.delimiter = records.delimiter;
  report_.delimiter = records.delimiter;
  reading_.header = options_.records.header || !options_.records.column_name.empty();
  reading_.all = options_.records.all;
  return true;
}

bool Conversion::OpenDestination() {
  out_.set_write_fn(options_.write_fn);
  if (in_place_) {
    struct stat original;
    if (fstat(in_.fd(), &original) != 0 || !S_ISREG(original.st_mode))
      return Fail(ConvertResult::kNotRegularFile, source_, 0);
    if (int err = replacement_.Create(source_, original))
      return Fail(ConvertResult::kDestCreate, Concerning(source_), err);
    const int fd = platform::DuplicateFd(replacement_.fd());
    if (fd < 0) return Fail(ConvertResult::kDestCreate, source_, errno);
    out_.Adopt(fd);
  } else if (to_stdout_) {
    const int fd = platform::DuplicateFd(STDOUT_FILENO);
    if (fd < 0) return Fail(ConvertResult::kDestCreate, destination_, errno);
    out_.Adopt(fd);
  } else if (!OpenNamedDestination()) {
    return false;
  }
  if (encoder_) out_.set_filter(encoder_.get());
  return true;
}

// A destination that does not exist yet gets its name only once whole, so
// that a run killed part-way leaves none that looks done.  An existing one
// is replaced only once whole, so that a failure or a signal leaves the
// user's earlier result as it was.
bool Conversion::OpenNamedDestination() {
  const bool exists = platform::Exists(destination_);
  const bool named = !destination_.empty() && destination_.back() != '/';
  if (named && (!exists || platform::IsRegularFile(destination_))) {
    if (exists) {
      if (int err = destination_lock_.TakeName(destination_))
        return Fail(err == EWOULDBLOCK ? ConvertResult::kBusy : ConvertResult::kDestCreate,
                    destination_, err == EWOULDBLOCK ? 0 : err);
    }
    const int err =
        exists ? replacement_.CreateOver(destination_) : replacement_.CreateNew(destination_);
    // A file the user may write in a folder he may not, or one with no
    // folder at all (a deleted or unnamed file, as /proc/self/fd/N names
    // it): the annotation is made whole in a scratch file first, and copied
    // over it only then, so that a failure or a signal during the
    // annotation leaves it as it was.
    copy_over_ = exists && (err == EACCES || err == EPERM || err == ENOENT);
    if (err && !copy_over_)
      return Fail(ConvertResult::kDestCreate, Concerning(destination_), err);
    if (copy_over_) {
      if (int scratch_err = platform::CreateScratchFile(std::string(), scratch_.fd))
        return Fail(ConvertResult::kWriteFailed, platform::TemporaryFolderName(), scratch_err);
      const int fd = platform::DuplicateFd(scratch_.fd);
      if (fd < 0) return Fail(ConvertResult::kWriteFailed, platform::TemporaryFolderName(), errno);
      out_.Adopt(fd);
      return true;
    }
    const int fd = platform::DuplicateFd(replacement_.fd());
    if (fd < 0) return Fail(ConvertResult::kDestCreate, destination_, errno);
    out_.Adopt(fd);
    (exists ? over_destination_ : new_destination_) = true;
    return true;
  }
  if (int err = out_.Create(destination_)) return Fail(ConvertResult::kDestCreate, destination_, err);
  return true;
}

void Conversion::Annotate() {
  // Two threads at most: writes into one file go one at a time,
  // so a second thread gains most; more were never measured.  Writing to a
  // pipe or a terminal, which may block for as long as its reader pleases,
  // only the calling thread writes, so that a signal there interrupts it.
  unsigned threads =
      options_.threads ? options_.threads : std::min(2u, std::thread::hardware_concurrency());
  if (!out_.is_regular_file()) threads = 1;
  // Beyond this a line is never held whole.  A regular file reads it again
  // from the file, a pipe from a scratch file beside the destination.
  const size_t line_limit = !reading_.rule.plain() ? std::numeric_limits<size_t>::max()
                            : options_.line_limit  ? options_.line_limit
                                                   : size_t{1} << 20;
  // The mark goes first, so that the output reads as the source does.
  if (reading_.bom) out_.Write(std::string_view(kUtf8Bom).substr(0, reading_.bom));
  LineCounts counts;
  try {
    if (workbook_.book) {
      const annotation::WorkbookErrors errors =
          annotation::AnnotateWorkbook(*workbook_.book, out_.fd(), options_, counts);
      read_err_ = errors.read;
      write_err_ = errors.write;
    } else if (InPieces()) {
      const uint64_t size = annotation::SizeWithoutEndMark(in_.fd(), in_.size());
      platform::PieceReader pieces(in_.fd(), size, PieceSize(), line_limit);
      read_err_ = AnnotatePieces(table_, pieces, threads, out_, options_, reading_, counts);
    } else {
      const std::string scratch_dir = out_.is_regular_file() && !to_stdout_
                                          ? platform::FolderOf(WriteName())
                                          : std::string();
      const StreamErrors errors = AnnotateStream(table_, in_, out_, line_limit, scratch_dir,
                                                 options_, reading_, counts);
      read_err_ = errors.read;
      scratch_err_ = errors.scratch;
    }
    const int close_err = out_.Close();
    if (!write_err_) write_err_ = close_err;
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
  report_.lines_read = counts.read;
  report_.lines_written = counts.written;
  report_.lines_unknown = counts.unknown;
}

// The annotation becomes the destination's, or after a failure nothing
// changed.
void Conversion::Finish() {
  if (!CleanUpAfterFailure()) return;
  if (new_destination_ || over_destination_) {
    if (int err = new_destination_ ? replacement_.CommitNew() : replacement_.CommitOver()) {
      Fail(ConvertResult::kDestCreate, Concerning(destination_), err);
      return;
    }
  }
  if (copy_over_) {
    if (int err = CopyOver(scratch_.fd, destination_)) {
      Fail(ConvertResult::kWriteFailed, destination_, err);
      return;
    }
  }
  if (in_place_) {
    if (int err = replacement_.Commit(backup_)) {
      if (!replacement_.failed_name().empty()) {
        Fail(ConvertResult::kDestCreate, replacement_.failed_name(), err);
      } else if (err == EEXIST) {
        Fail(ConvertResult::kBackupExists, backup_, err);
      } else {
        Fail(ConvertResult::kRenameFailed, source_, err);
      }
    }
  }
}

// True when the annotation is whole; otherwise says why and leaves the
// destination as it was.
bool Conversion::CleanUpAfterFailure() {
  const bool stopped = Stopped(options_);
  bool changed = false;
  if (stamped_ && !stopped && !out_of_memory_ && !read_err_) {
    platform::FileStamp now;
    changed = platform::StampOf(in_.fd(), now) != 0 || !(now == source_stamp_) ||
              (in_place_ && (platform::StampOfName(source_, now) != 0 || !(now == source_stamp_)));
  }
  if (!stopped && !out_of_memory_ && !read_err_ && !write_err_ && !scratch_err_ && !changed)
    return true;
  if (stopped) {
    Fail(ConvertResult::kStopped, WriteName(), 0);
  } else if (out_of_memory_) {
    Fail(ConvertResult::kOutOfMemory, source_, ENOMEM);
  } else if (write_err_ || scratch_err_) {
    // A long line's scratch file lies beside the destination, or in the
    // temporary folder when the output is no file.
    const bool in_temporary = !write_err_ && !(out_.is_regular_file() && !to_stdout_);
    Fail(ConvertResult::kWriteFailed, in_temporary ? platform::TemporaryFolderName() : WriteName(),
         write_err_ ? write_err_ : scratch_err_);
  } else if (read_err_) {
    Fail(ConvertResult::kReadFailed, source_, read_err_);
  } else {
    Fail(ConvertResult::kReadFailed, source_, 0);
    report_.source_changed = true;
  }
  // A partial annotation must not pass for a whole one.  In place the file
  // never left its name; a new destination never had one, and an existing
  // one was never touched.
  if (in_place_ || new_destination_ || over_destination_ || copy_over_) {
    replacement_.Discard();  // (a scratch file goes by itself)
  } else if (out_.is_regular_file() && !to_stdout_) {
    platform::RemoveFile(destination_);
  }
  return false;
}

}  // namespace

ConvertReport ConvertCsvFile(const NumberTable& table, const std::string& source,
                             const std::string& destination, const ConvertOptions& options) {
  // "- FILE" with standard input redirected from FILE: creating FILE would
  // empty what is about to be read.  FILE is annotated in place instead.
  if (options.dash_is_stdio && source == "-" && destination != "-" &&
      platform::StdinIsFile(destination)) {
    ConvertOptions named = options;
    named.dash_is_stdio = false;
    return Conversion(table, destination, destination, named).Run();
  }
  return Conversion(table, source, destination, options).Run();
}

std::string_view ConvertMessage(ConvertResult result) {
  switch (result) {
    case ConvertResult::kDone:
      return "終了しました。";
    case ConvertResult::kSourceOpen:
      return "ファイルをロードできませんでした。";
    case ConvertResult::kDestCreate:
      return "ファイルの作成に失敗しました。";
    case ConvertResult::kReadFailed:
      return "ファイルの読み込み中にエラーが発生しました。";
    case ConvertResult::kWriteFailed:
      return "ファイルの書き込みに失敗しました。";
    case ConvertResult::kBackupExists:
      return "バックアップファイルが既にあるため、解析しませんでした。";
    case ConvertResult::kRenameFailed:
      return "バックアップファイルを作成できませんでした。";
    case ConvertResult::kNotRegularFile:
      return "通常のファイルではないため、上書きで解析できません。変換先を指定してください。";
    case ConvertResult::kUnsupportedEncoding:
      return "BOM のない UTF-16 と UTF-32 のファイルには対応していません。UTF-8・Shift-JIS・BOM 付きの UTF-16 で保存してください。";
    case ConvertResult::kStopped:
      return "中断しました。";
    case ConvertResult::kOutOfMemory:
      return "メモリが足りません。";
    case ConvertResult::kOutputIsInput:
      return "標準出力が変換元のファイルと同じため、解析しませんでした。";
    case ConvertResult::kBusy:
      return "別の解析がこのファイルを使用中のため、解析しませんでした。";
    case ConvertResult::kNoSuchColumn:
      return "指定された列名が見出し行にありません。";
  }
  return {};
}

std::string BinaryMessage(BinaryFormat format) {
  return "テキストファイルではないため、解析しませんでした (" + std::string(BinaryFormatName(format)) +
         " のファイルに見えます)。CSV かテキスト (UTF-8 か Shift-JIS) で保存してから解析してください。";
}

std::string ConvertDetails(const ConvertReport& report) {
  std::string text(!report.refusal.empty()                ? std::string(report.refusal.window)
                   : report.binary != BinaryFormat::kNone ? BinaryMessage(report.binary)
                                                          : std::string(ConvertMessage(report.result)));
  if (report.result == ConvertResult::kDone) return text;
  if (!report.path.empty()) text += "\n" + report.path;
  if (report.error) text += " (" + platform::Reason(report.error) + ")";
  if (report.source_changed) text += "\n読み込み中にファイルが変更されました。";
  if (!report.content_at.empty())
    text += "\n元の内容は " + report.content_at + " にあります。";
  return text;
}

std::string ConvertOutcome(const ConvertReport& report) {
  switch (report.result) {
    case ConvertResult::kDone:
    case ConvertResult::kSourceOpen:
    case ConvertResult::kDestCreate:
    // The user stopped it and everything is as it was: the file the report
    // names was just removed, or is the untouched source.
    case ConvertResult::kStopped:
      if (!report.refusal.empty()) return report.refusal.window;
      return std::string(ConvertMessage(report.result));
    default:
      return ConvertDetails(report);
  }
}

}  // namespace nomvex
