// What the annotation dialog decides, with no window in it, so that the Qt
// window and the Win32 window decide it alike: where a destination given
// without a folder goes, where the file dialogs start, the fields a source's
// header offers, what the end box says, and the choices remembered between
// runs.  Names and texts are UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/convert.h"
#include "annotate/options.h"

namespace nomvex {

class NumberKinds;

// Whether a name says which folder it is in ("a/b.csv", "./b.csv"; on
// Windows also "a\b.csv" and "C:b.csv").
bool NameHasFolder(std::string_view name);

// The destination to write: one without a folder lies beside the source,
// not in whatever folder the program was started from.  An empty name stays
// empty (the converter reports it).
std::string DestinationBeside(const std::string& source, const std::string& destination);

// The folder the file dialogs start in: the source's once a source is
// named, else empty (the dialog's own choice).
std::string StartFolder(const std::string& source);

// The names of the fields of the source's first record, as the dialog's
// column box lists them; empty when the file cannot be read or is empty.
// The delimiter is told as the annotation tells it.
std::vector<std::string> HeaderFields(const std::string& source, const AnnotationOptions& options);

// The end box: "終了しました。" first, then the destination and the lines
// read, written and not in the table.  Needs the report of a run with
// ConvertOptions::count_lines.
std::string EndMessage(const ConvertReport& report, const std::string& destination);

// The kinds' table that "every kind of number" needs, loaded from `path` at
// its first use and kept in `kinds`.  Gives the message the window shows
// when it cannot be loaded, and empty text once it is.
std::string LoadKindsOnce(std::unique_ptr<NumberKinds>& kinds, const std::string& path);
// The end box's second button, which opens the destination's folder.
inline constexpr std::string_view kOpenFolderCaption = "フォルダを開く(&O)";
// The same offer as a question, where a box has only yes and no.
inline constexpr std::string_view kOpenFolderQuestion = "変換先のフォルダを開きますか？";

// The dialog's choices as the user last left them, in the user's settings
// folder (platform::UserSettingsDir), never beside the program.  Only the
// dialog's own choices are kept; a missing or unreadable file gives the
// defaults.
std::string DialogChoicesPath();
AnnotationOptions ReadDialogChoices(const std::string& path);
// False when the file could not be written (the choices then start afresh
// next time, which loses nothing else).
bool WriteDialogChoices(const std::string& path, const AnnotationOptions& options);

}  // namespace nomvex
