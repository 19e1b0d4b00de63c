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

}  // namespace

ConvertReport ConvertCsvFile(const NumberTable& table, const std::string& source,
                             const std::string& destination,
                             const ConvertOptions& options) {
  ConvertReport report;
  auto fail = [&](ConvertResult result, const std::string& path, int error) {
    // A signal may also show as an interrupted open, read or write.
    if (Stopped(options)) result = ConvertResult::kStopped, error = 0;
    report.result = result;
    report.path = path;
    report.error = error;
    return report;
  };
  const bool from_stdin = options.dash_is_stdio && source == "-";
  const bool to_stdout = options.dash_is_stdio && destination == "-";
  // "- FILE" with standard input redirected from FILE: creating FILE would
  // empty what is about to be read.  FILE is annotated in place instead.
  if (from_stdin && !to_stdout && platform::StdinIsFile(destination)) {
    ConvertOptions named = options;
    named.dash_is_stdio = false;
    return ConvertCsvFile(table, destination, destination, named);
  }
  // Two names of one file would let creating the destination empty the
  // source before it is read: they are treated as the same name.  A
  // terminal or pipe has nothing to lose that way (/dev/stdin and
  // /dev/stdout in a terminal name one), and is read and written as usual.
  const bool in_place =
      !from_stdin && !to_stdout &&
      (source == destination ||
       (platform::SameFile(source, destination) && platform::IsRegularFile(source)));
  // Writing into the very file being read would read the output back
  // without end: refused before anything is read, as cat does.
  if (to_stdout && platform::OutputIsInput(from_stdin ? std::string() : source))
    return fail(ConvertResult::kOutputIsInput, from_stdin ? destination : source, 0);
  // What a run killed on this file left behind goes first.
  if (!from_stdin) platform::RemoveStaleTemporaries(source);
  const std::string backup = in_place ? source + ".bak" : std::string();
  if (in_place) {
    // Only a regular file has content to keep and can be replaced whole;
    // moving a device, a pipe or a link away would harm the system, not
    // annotate a file.
    bool regular = false;
    const int lstat_error = platform::NameIsRegular(source, regular);
    const bool exists = lstat_error == 0;
    if (exists && !regular) return fail(ConvertResult::kNotRegularFile, source, 0);
    // A run killed between linking the backup and the rename leaves
    // FILE.bak as a second name of FILE: removing that name loses nothing,
    // and keeps later runs from stopping at it for ever.
    bool backup_regular = false;
    if (exists && regular && platform::NameIsRegular(backup, backup_regular) == 0 &&
        backup_regular && platform::SameFile(source, backup))
      platform::RemoveFile(backup);
    // Never destroy an earlier backup, and never annotate it in place of the
    // file's current content.
    if (platform::Exists(backup)) return fail(ConvertResult::kBackupExists, backup, EEXIST);
    if (!exists) return fail(ConvertResult::kSourceOpen, source, lstat_error);
  }

  platform::TextReader in;
  in.set_stop(options.stop);
  in.set_keep_cr(true);  // until the head tells who drops them
  if (int err = from_stdin ? in.Adopt(platform::DuplicateFd(STDIN_FILENO)) : in.Open(source))
    return fail(ConvertResult::kSourceOpen, source, err);
  // A second run in place on the same file, or one writing it as its
  // destination, would replace what this one is reading.
  platform::RunLock source_lock;
  if (in_place) {
    if (source_lock.Take(in.fd()) == EWOULDBLOCK) return fail(ConvertResult::kBusy, source, 0);
  }
  // A source that changes while it is read gives an annotation of no
  // version of it: its size and time are compared at the end.
  platform::FileStamp source_stamp;
  const bool stamped = in.is_regular_file() && platform::StampOf(in.fd(), source_stamp) == 0;
  // A workbook is told by its content and read whole once before anything
  // is written; then only the reading and the writing differ from CSV's.
  const annotation::WorkbookStart workbook =
      annotation::ExamineWorkbook(in, to_stdout, destination, table, options);
  report.workbook = workbook.workbook;
  if (workbook.refusal != ConvertResult::kDone) {
    fail(workbook.refusal, source, 0);
    report.refusal = workbook.message;
    return report;
  }
  // Before anything is written: a source neither encoding can read is
  // refused whole.
  const SourceStart start = workbook.book
                                ? SourceStart{BinaryFormat::kNone, {TextEncoding::kUtf8}, -1}
                                : ExamineStart(in, options.encoding);
  if (Stopped(options)) return fail(ConvertResult::kStopped, source, 0);
  report.encoding = start.encoding;
  report.binary = start.binary;
  if (start.binary != BinaryFormat::kNone || !start.encoding.supported())
    return fail(ConvertResult::kUnsupportedEncoding, source, 0);
  // UTF-16 is annotated as UTF-8: converted as it is read, its mark with
  // it, and back as it is written.
  const std::unique_ptr<platform::ByteFilter> decoder = Decoder(start.encoding);
  const std::unique_ptr<platform::ByteFilter> encoder = Encoder(start.encoding);
  if (decoder) in.set_filter(decoder.get());
  // CRs that end no CR LF: kept inside quoted fields, record ends in a
  // file without LFs, dropped elsewhere.  One reader then reads the file.
  std::unique_ptr<annotation::RecordEnds> record_ends;
  if (start.stray_cr && !decoder) {
    record_ends = std::make_unique<annotation::RecordEnds>(start.cr_only);
    in.set_filter(record_ends.get());
  } else {
    in.set_keep_cr(false);
  }
  Reading reading;
  reading.quoted = start.first_byte == '"';
  reading.bom = decoder ? kUtf8Bom.size() : start.encoding.bom;
  reading.rule = {options.column, options.normalize, start.encoding.as_utf8()};
  reading.rule.kinds = options.kinds;
  if (!workbook.book) {
    // Read from the decoded text, so that a UTF-16 file's tabs are seen.
    const annotation::RecordStart records =
        annotation::ExamineRecords(in, reading.bom, options.records, reading.rule.utf8);
    if (Stopped(options)) return fail(ConvertResult::kStopped, source, 0);
    if (!options.records.column_name.empty() && records.column == 0)
      return fail(ConvertResult::kNoSuchColumn, source, 0);
    if (records.column) reading.rule.column = records.column;
    reading.rule.delimiter = records.delimiter;
    report.delimiter = records.delimiter;
    reading.header = options.records.header || !options.records.column_name.empty();
    reading.all = options.records.all;
  }

  platform::TextWriter out;
  out.set_write_fn(options.write_fn);
  out.set_stop(options.stop);
  // In place, the annotation goes to a new file with the original's
  // permissions and owner, which takes the name only once it is whole.
  platform::Replacement replacement;
  // A failure to make or name the new file may concern a temporary name
  // that is taken: that name is given, not the file's.
  auto concerning = [&](const std::string& path) -> const std::string& {
    return replacement.failed_name().empty() ? path : replacement.failed_name();
  };
  platform::RunLock destination_lock;
  bool copy_over = false;  // an existing file whose folder takes no new file
  ScratchFd scratch;       // the whole annotation, to be copied over it
  bool new_destination = false;  // written unnamed, named at the end
  bool over_destination = false;  // an existing file, replaced at the end
  if (in_place) {
    struct stat original;
    if (fstat(in.fd(), &original) != 0 || !S_ISREG(original.st_mode))
      return fail(ConvertResult::kNotRegularFile, source, 0);
    if (int err = replacement.Create(source, original))
      return fail(ConvertResult::kDestCreate, concerning(source), err);
    const int fd = platform::DuplicateFd(replacement.fd());
    if (fd < 0) return fail(ConvertResult::kDestCreate, source, errno);
    out.Adopt(fd);
  } else if (to_stdout) {
    const int fd = platform::DuplicateFd(STDOUT_FILENO);
    if (fd < 0) return fail(ConvertResult::kDestCreate, destination, errno);
    out.Adopt(fd);
  } else {
    // A destination that does not exist yet gets its name only once whole,
    // so that a run killed part-way leaves none that looks done.
    // An existing one is replaced only once whole, so that a failure or a
    // signal leaves the user's earlier result as it was.
    const bool exists = platform::Exists(destination);
    const bool named = !destination.empty() && destination.back() != '/';
    if (named && (!exists || platform::IsRegularFile(destination))) {
      if (exists) {
        if (int err = destination_lock.TakeName(destination))
          return fail(err == EWOULDBLOCK ? ConvertResult::kBusy : ConvertResult::kDestCreate,
                      destination, err == EWOULDBLOCK ? 0 : err);
      }
      const int err = exists ? replacement.CreateOver(destination) : replacement.CreateNew(destination);
      // A file the user may write in a folder he may not, or one with no
      // folder at all (a deleted or unnamed file, as /proc/self/fd/N names
      // it): the annotation is made whole in a scratch file first, and
      // copied over it only then, so that a failure or a signal during the
      // annotation leaves it as it was.
      copy_over = exists && (err == EACCES || err == EPERM || err == ENOENT);
      if (err && !copy_over)
        return fail(ConvertResult::kDestCreate, concerning(destination), err);
      if (copy_over) {
        if (int scratch_err = platform::CreateScratchFile(std::string(), scratch.fd))
          return fail(ConvertResult::kWriteFailed, platform::TemporaryFolderName(), scratch_err);
        const int fd = platform::DuplicateFd(scratch.fd);
        if (fd < 0) return fail(ConvertResult::kWriteFailed, platform::TemporaryFolderName(), errno);
        out.Adopt(fd);
      } else {
        const int fd = platform::DuplicateFd(replacement.fd());
        if (fd < 0) return fail(ConvertResult::kDestCreate, destination, errno);
        out.Adopt(fd);
        (exists ? over_destination : new_destination) = true;
      }
    }
    if (!new_destination && !over_destination && !copy_over) {
      if (int err = out.Create(destination)) return fail(ConvertResult::kDestCreate, destination, err);
    }
  }
  const std::string& write_name = in_place ? source : destination;
  if (encoder) out.set_filter(encoder.get());

  // A megabyte a piece: its read and write calls cost little next to the
  // copying.  Two threads at most: writes into one file go one at a time,
  // so a second thread gains most; more were never measured.  Writing to a
  // pipe or a terminal, which may block for as long as its reader pleases,
  // only the calling thread writes, so that a signal there interrupts it.
  const size_t piece_size = options.piece_size ? options.piece_size : size_t{1} << 20;
  unsigned threads =
      options.threads ? options.threads : std::min(2u, std::thread::hardware_concurrency());
  if (!out.is_regular_file()) threads = 1;
  // Beyond this a line is never held whole.  A regular file reads it again
  // from the file, a pipe from a scratch file beside the destination.
  const size_t line_limit = !reading.rule.plain() ? std::numeric_limits<size_t>::max()
                            : options.line_limit  ? options.line_limit
                                                  : size_t{1} << 20;
  // The mark goes first, so that the output reads as the source does.
  if (reading.bom) out.Write(std::string_view(kUtf8Bom).substr(0, reading.bom));
  LineCounts counts;
  int read_err = 0, write_err = 0, scratch_err = 0;
  bool out_of_memory = false;
  try {
    // Standard input is read from where it stands, never by offset.  A
    // regular file past one piece is read in pieces even by one thread: a
    // long line is then read again from the file, not kept on disk.
    if (workbook.book) {
      const annotation::WorkbookErrors errors =
          annotation::AnnotateWorkbook(*workbook.book, out.fd(), options, counts);
      read_err = errors.read;
      write_err = errors.write;
    } else if (!from_stdin && !decoder && !record_ends && in.is_regular_file() &&
               in.size() > piece_size) {
      platform::PieceReader pieces(in.fd(), in.size(), piece_size, line_limit);
      read_err = AnnotatePieces(table, pieces, threads, out, options, reading, counts);
    } else {
      const std::string scratch_dir =
          out.is_regular_file() && !to_stdout ? platform::FolderOf(write_name) : std::string();
      const StreamErrors errors = AnnotateStream(table, in, out, line_limit, scratch_dir, options,
                                                 reading, counts);
      read_err = errors.read;
      scratch_err = errors.scratch;
    }
    const int close_err = out.Close();
    if (!write_err) write_err = close_err;
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  report.lines_read = counts.read;
  report.lines_written = counts.written;
  report.lines_unknown = counts.unknown;

  const bool stopped = Stopped(options);
  bool changed = false;
  if (stamped && !stopped && !out_of_memory && !read_err) {
    platform::FileStamp now;
    changed = platform::StampOf(in.fd(), now) != 0 || !(now == source_stamp) ||
              (in_place && (platform::StampOfName(source, now) != 0 || !(now == source_stamp)));
  }
  if (stopped || out_of_memory || read_err || write_err || scratch_err || changed) {
    if (stopped) {
      fail(ConvertResult::kStopped, write_name, 0);
    } else if (out_of_memory) {
      fail(ConvertResult::kOutOfMemory, source, ENOMEM);
    } else if (write_err || scratch_err) {
      // A long line's scratch file lies beside the destination, or in the
      // temporary folder when the output is no file.
      const bool in_temporary = !write_err && !(out.is_regular_file() && !to_stdout);
      fail(ConvertResult::kWriteFailed, in_temporary ? platform::TemporaryFolderName() : write_name,
           write_err ? write_err : scratch_err);
    } else if (read_err) {
      fail(ConvertResult::kReadFailed, source, read_err);
    } else {
      fail(ConvertResult::kReadFailed, source, 0);
      report.source_changed = true;
    }
    // A partial annotation must not pass for a whole one.  In place the
    // file never left its name; a new destination never had one, and an
    // existing one was never touched.
    if (in_place || new_destination || over_destination || copy_over) {
      replacement.Discard();  // (a scratch file goes by itself)
    } else if (out.is_regular_file() && !to_stdout) {
      platform::RemoveFile(destination);
    }
    return report;
  }
  if (new_destination || over_destination) {
    if (int err = new_destination ? replacement.CommitNew() : replacement.CommitOver())
      return fail(ConvertResult::kDestCreate, concerning(destination), err);
  }
  if (copy_over) {
    if (int err = CopyOver(scratch.fd, destination))
      return fail(ConvertResult::kWriteFailed, destination, err);
  }
  if (in_place) {
    if (int err = replacement.Commit(backup)) {
      if (!replacement.failed_name().empty())
        return fail(ConvertResult::kDestCreate, replacement.failed_name(), err);
      return err == EEXIST ? fail(ConvertResult::kBackupExists, backup, err)
                           : fail(ConvertResult::kRenameFailed, source, err);
    }
  }
  return report;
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
