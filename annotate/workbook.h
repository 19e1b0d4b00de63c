// Excel workbooks (.xlsx) beside CSV: one sheet's rows get the operator and
// the region in two new text cells to the right of its last used column;
// every other part of the workbook is copied as it is.  Told from the
// file's content, never its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "annotate/convert.h"
#include "annotate/run.h"
#include "platform/files.h"

namespace nomvex {
class NumberTable;
}

namespace nomvex::annotation {

class Workbook;  // an examined workbook, ready to be annotated

struct WorkbookStart {
  bool workbook = false;  // the source is a workbook (or an old or locked one): not CSV
  ConvertResult refusal = ConvertResult::kDone;  // a failure before anything is written
  Refusal message;        // why it is refused
  std::shared_ptr<Workbook> book;  // set when it can be annotated
};

// Looks at the source before anything is written.  A ZIP whose parts make a
// spreadsheet is examined whole (its sheet read once), so that an
// unreadable one is refused now; an OLE2 file is refused as an old binary
// workbook or a locked one.  Anything else is no workbook.
WorkbookStart ExamineWorkbook(platform::TextReader& in, bool to_stdout,
                              const std::string& destination, const NumberTable& table,
                              const ConvertOptions& options);

struct WorkbookErrors {
  int read = 0;   // errno of a failed read (EIO when the sheet no longer parses)
  int write = 0;  // errno of a failed write
};

// Writes the annotated workbook into `out_fd`, a new regular file the caller
// names once the result is whole.
WorkbookErrors AnnotateWorkbook(Workbook& book, int out_fd, const ConvertOptions& options,
                                LineCounts& counts);

// What an OLE2 compound file holds, from its directory: a locked (encrypted)
// workbook, an old binary workbook, or something else.
enum class Ole2Kind { kNotOle2, kEncrypted, kLegacyWorkbook, kOther };
Ole2Kind ExamineOle2(int fd);

// The column's letters: 1 is A, 27 AA.
std::string ColumnLetters(size_t column);

}  // namespace nomvex::annotation
