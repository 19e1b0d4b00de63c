/*
 * Helpers for the annotation dialog: where a destination named without a folder goes, which folder
 * to start browsing in, the source's header field names, the end message, loading the number
 * kinds, and the saved choices. HeaderFields reads only the file's head and splits its first line
 * the way the converter would, so its names match what `--column` looks for. The choices are saved
 * as key=value lines that ReadDialogChoices and WriteDialogChoices share. An empty choices path
 * means there is nowhere to keep them; reading then gives the defaults and writing does nothing.
 */
#include "annotate/dialog.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "annotate/encoding.h"
#include "annotate/records.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/transcode.h"
#include "table/number_kinds.h"

namespace nomvex {
namespace {

// Names are UTF-8 inside, also on Windows.
std::filesystem::path PathOf(const std::string& name) {
  // Copying the bytes as char8_t makes std::filesystem take them as UTF-8 rather than in the
  // system's narrow code page.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

bool IsSeparator(char c) {
#ifdef _WIN32
  // On Windows a drive's colon counts too, so "C:out.csv" is taken as already having a folder.
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

}  // namespace

bool NameHasFolder(std::string_view name) {
  for (char c : name)
    if (IsSeparator(c)) return true;
  return false;
}

// Only a bare destination with a source in a folder moves: source "data/in.csv" and destination
// "out.csv" give the source's folder followed by "out.csv". An empty destination, or any
// destination when the source is a bare name, is returned as given.
std::string DestinationBeside(const std::string& source, const std::string& destination) {
  if (destination.empty() || NameHasFolder(destination) || !NameHasFolder(source))
    return destination;
  return platform::FolderOf(source) + destination;
}

std::string StartFolder(const std::string& source) {
  if (source.empty()) return {};
  // A bare name is in the current folder, as the converter reads it.
  return NameHasFolder(source) ? platform::FolderOf(source) : std::string();
}

// Only the first kEncodingHeadBytes are read, so a longer header is cut short. A file that cannot
// be opened, an unsupported encoding or an empty first line gives no fields.
std::vector<std::string> HeaderFields(const std::string& source, const AnnotationOptions& options) {
  std::string head(kEncodingHeadBytes, '\0');
  {
    std::ifstream in(PathOf(source), std::ios::binary);
    if (!in) return {};
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
  }
  const SourceEncoding encoding =
      DetectEncoding(head, options.encoding, platform::LocaleIsUtf8());
  if (!encoding.supported()) return {};
  std::string text;
  if (encoding.utf16()) {
    platform::Utf16ToUtf8(encoding.encoding == TextEncoding::kUtf16Be)
        ->Convert(std::string_view(head).substr(encoding.bom), false, text);
  } else {
    text = head.substr(encoding.bom);
  }
  // The first line: a header's names hold no line breaks.
  std::string_view record = text;
  record = record.substr(0, record.find('\n'));
  // A Ctrl-Z end-of-file byte also ends the record.
  record = record.substr(0, record.find('\x1A'));
  if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
  if (record.empty()) return {};
  char delimiter = options.records.delimiter;
  // The same rule as RecordOptions: "a\tb" gives a tab, while "a\tb,c" gives a comma.
  if (delimiter == 0) {
    const bool tabs = record.find('\t') != record.npos && record.find(',') == record.npos;
    delimiter = tabs ? '\t' : ',';
  }
  std::vector<std::string> fields = annotation::SplitFields(record, delimiter);
  // Shift-JIS names are turned into UTF-8, the form `column_name` is compared in.
  if (!encoding.as_utf8())
    for (std::string& f : fields) f = platform::FromCp932(f);
  return fields;
}

std::string EndMessage(const ConvertReport& report, const std::string& destination) {
  return "終了しました。\n変換先: " + destination + "\n読み込んだ行 " +
         std::to_string(report.lines_read) + "、書き込んだ行 " +
         std::to_string(report.lines_written) + "、番号表にない行 " +
         std::to_string(report.lines_unknown);
}

// After a successful load, later calls return at once. A failed load leaves `loaded()` false, so
// the next call tries again. The result is empty on success and the user's message otherwise.
std::string LoadKindsOnce(std::unique_ptr<NumberKinds>& kinds, const std::string& path) {
  if (kinds && kinds->loaded()) return {};
  kinds = std::make_unique<NumberKinds>();
  if (kinds->Load(path) == 0 && kinds->loaded()) return {};
  return path + ": データファイルが存在しないか、内容が異常です。";
}

std::string DialogChoicesPath() {
  const std::string dir = platform::UserSettingsDir();
  return dir.empty() ? dir : dir + "annotate.ini";
}

AnnotationOptions ReadDialogChoices(const std::string& path) {
  AnnotationOptions options;
  if (path.empty()) return options;
  std::ifstream in(PathOf(path), std::ios::binary);
  std::string line;
  // A missing file reads nothing. Lines without '=' (such as the section line) and unknown keys
  // are skipped, only "1" turns a choice on, and a repeated key keeps its last value.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const bool on = value == "1";
    if (key == "header") options.records.header = on;
    else if (key == "all") options.records.all = on;
    else if (key == "column" && !value.empty()) SetColumn(options, value);  // a bad one: none
    else if (key == "all-numbers") options.all_numbers = on;
    else if (key == "normalize") options.normalize = on;
  }
  return options;
}

bool WriteDialogChoices(const std::string& path, const AnnotationOptions& options) {
  if (path.empty()) return false;
  std::error_code ec;
  const std::filesystem::path file = PathOf(path);
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written whole beside the old one, then renamed over it: a run that dies
  // half-way leaves the last choices, not half of them.
  std::filesystem::path fresh = file;
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    // Booleans are streamed as 0 or 1, which is what the reader checks for.
    out << "[annotate]\n"
        << "header=" << options.records.header << "\n"
        << "all=" << options.records.all << "\n"
        << "column=" << ColumnText(options) << "\n"
        << "all-numbers=" << options.all_numbers << "\n"
        << "normalize=" << options.normalize << "\n";
    out.close();
    if (!out) {
      std::filesystem::remove(fresh, ec);
      return false;
    }
  }
  // If the rename fails, the ".new" file is removed and the earlier choices stay as they were.
  std::filesystem::rename(fresh, file, ec);
  if (!ec) return true;
  std::filesystem::remove(fresh, ec);
  return false;
}

}  // namespace nomvex
