#include "app/cli/cli.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/messages.h"
#include "platform/signals.h"
#include "platform/words.h"
#include "table/number_table.h"

namespace nomvex {
namespace {

// The signal that stopped the run, or 0.
std::atomic<int> caught_signal{0};

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// when `arg` is not that option.  A missing value leaves `value` empty.
bool OptionValue(std::string_view arg, std::string_view name, int argc, const char* const* argv,
                 int& i, std::string_view& value) {
  if (arg == name) {
    value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
    return true;
  }
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

CommandLine Bad(CommandLine cmd, std::string_view option, std::string message) {
  cmd.mode = CommandLine::Mode::kBadOption;
  cmd.bad_option = std::string(option);
  cmd.usage_error = std::move(message);
  return cmd;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cmd;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (options && OptionValue(arg, "--encoding", argc, argv, i, value)) {
      if (!SetEncoding(cmd.annotation, value))
        return Bad(cmd, "--encoding",
                   std::string(platform::Tr("option --encoding takes cp932 or utf-8, not")) +
                       " '" + std::string(value) + "'");
    } else if (options && OptionValue(arg, "--column", argc, argv, i, value)) {
      if (!SetColumn(cmd.annotation, value))
        return Bad(cmd, "--column",
                   std::string(platform::Tr("option --column takes a field number from 1 or a "
                                            "field name, not")) +
                       " '" + std::string(value) + "'");
    } else if (options && OptionValue(arg, "--delimiter", argc, argv, i, value)) {
      if (!SetDelimiter(cmd.annotation, value))
        return Bad(cmd, "--delimiter",
                   std::string(platform::Tr("option --delimiter takes , or tab or ;, not")) +
                       " '" + std::string(value) + "'");
    } else if (options && arg == "--header") {
      cmd.annotation.records.header = true;
    } else if (options && arg == "--all") {
      cmd.annotation.records.all = true;
    } else if (options && arg == "--normalize") {
      cmd.annotation.normalize = true;
    } else if (options && arg == "--all-numbers") {
      cmd.annotation.all_numbers = true;
    } else if (options && (arg == "--verbose" || arg == "-v")) {
      cmd.verbose = true;
    } else if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      cmd.mode = CommandLine::Mode::kHelp;
      return cmd;
    } else if (options && (arg == "--version" || arg == "-V")) {
      cmd.mode = CommandLine::Mode::kVersion;  // and read on: --table tells which table
    } else if (options && (arg == "--table" || arg.starts_with("--table="))) {
      if (arg == "--table" && i + 1 == argc) {
        cmd.mode = CommandLine::Mode::kBadOption;
        cmd.bad_option = std::string(arg);
        cmd.usage_error = platform::Tr("option --table needs a file name");
        return cmd;
      }
      cmd.table = arg == "--table" ? argv[++i] : arg.substr(std::strlen("--table="));
    } else if (options && (arg == "--annotate-dialog" || arg.starts_with("--annotate-dialog="))) {
      // Without a name (a desktop entry started with no file) the window
      // opens as usual.
      if (arg.size() > 17) {
        if (arg.size() > 18) cmd.annotate_dialog = std::string(arg.substr(18));
      } else if (i + 1 < argc) {
        cmd.annotate_dialog = argv[++i];
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      cmd.mode = CommandLine::Mode::kBadOption;
      cmd.bad_option = std::string(arg);
      cmd.usage_error = std::string(platform::Tr("unknown option")) + " " + cmd.bad_option;
      return cmd;
    } else {
      cmd.files.emplace_back(arg);
    }
  }
  // FILE and DEST at most: a third name is a slip, never a request for the
  // window.
  if (cmd.files.size() > 2 && cmd.mode == CommandLine::Mode::kRun)
    return Bad(cmd, cmd.files[2], platform::Tr("too many names: give FILE and at most DEST"));
  // The dialog is the only way in: names besides it would annotate at once.
  if (cmd.annotate_dialog && !cmd.files.empty())
    return Bad(cmd, "--annotate-dialog", platform::Tr("option --annotate-dialog takes one file name and no other"));
  return cmd;
}

// In pieces, so that a catalogue translates each and a new option adds one.
std::string UsageText() {
  using platform::Tr;
  std::string text;
  for (const char* piece : {
           Tr("Usage: nomvex [OPTION]... [FILE [DEST]]\n"
              "Tells the operator and region of Japanese mobile numbers (060, 070, 080, 090).\n"),
           "\n",
           Tr("  nomvex              open the window\n"),
           Tr("  nomvex FILE         annotate FILE in place; the old content stays as FILE.bak\n"),
           Tr("  nomvex FILE DEST    annotate FILE into DEST\n"),
           Tr("  nomvex --annotate-dialog FILE\n"
              "                      open the window's annotation dialog with FILE as the\n"
              "                      source; nothing is written before you press OK\n"),
           Tr("  nomvex -            annotate standard input to standard output; \"-\" as FILE\n"
              "                      or DEST alone reads or writes that stream, never in place\n"
              "                      e.g. some-export | nomvex - > out.csv\n"),
           "\n",
           Tr("Each line of FILE that holds a mobile number is written with its operator\n"
              "and region appended; other lines are left out.  FILE is read as UTF-8 when\n"
              "it starts with a UTF-8 BOM, or when its first non-ASCII text, wherever it\n"
              "lies, is UTF-8, and as Shift-JIS otherwise; the operator and region are\n"
              "written in the same encoding.  A FILE without non-ASCII text gets them in\n"
              "the locale's encoding (UTF-8 under a UTF-8 locale, else Shift-JIS).  A FILE\n"
              "with a UTF-16 BOM (Excel's Unicode text) is written in UTF-16 with its BOM.\n"),
           Tr("A number may be written with +81 and without its 0: +81 90-1234-5678,\n"
              "+819012345678 and +81 (0)90-1234-5678 are 090-1234-5678.  The digits right\n"
              "after 〒 are a postal code, and no number starts 00.\n"),
           Tr("A quoted field may hold line breaks: its lines are one record, annotated\n"
              "once, with the fields appended after its last line.\n"),
           Tr("The operator is the one the number's block was allotted to; a number\n"
              "moved to another operator (number portability) is not followed.\n"),
           platform::TablePlacesHelp(),
           "\n",
           Tr("  --encoding cp932|utf-8\n"
              "                   read FILE, and write the fields, in this encoding\n"
              "                   e.g. nomvex --encoding utf-8 list.csv out.csv\n"),
           Tr("  --column N|NAME  look for the number only in field N (from 1), or in the\n"
              "                   field the header names NAME (exactly; implies --header);\n"
              "                   of several numbers joined by \" ::: \" the first decides\n"
              "                   e.g. nomvex --column \"Phone 1 - Value\" contacts.csv out.csv\n"),
           Tr("  --header         write the first record first, with the field names\n"
              "                   事業者名 and 地方 appended\n"
              "                   e.g. nomvex --header --column \"Mobile Phone\" in.csv out.csv\n"),
           Tr("  --all            write every record; one without a number gets two empty\n"
              "                   fields, so that the rows stay beside the original's\n"
              "                   e.g. nomvex --all --column \"Phone 1 - Value\" in.csv out.csv\n"),
           Tr("  --delimiter ,|tab|;\n"
              "                   the fields' delimiter; without it a first record with tabs\n"
              "                   and no commas makes the file tab-separated\n"
              "                   e.g. nomvex --delimiter tab --column 3 in.txt out.txt\n"),
           Tr("  --normalize      also take full-width digits and dashes, and\n"
              "                   090 1234 5678, 090.1234.5678, (090)1234-5678\n"
              "                   e.g. nomvex --normalize list.csv out.csv\n"),
           Tr("  --all-numbers    also annotate a line whose first number is not a mobile\n"
              "                   number, by the number's kind:\n"
              "                     03-1234-5678   固定,東京      (a fixed line and its area)\n"
              "                     050-1234-5678  IP電話,全国    0120-123-456  着信課金,全国\n"
              "                     0800-123-4567  着信課金,全国  0570-123-456  統一番号,全国\n"
              "                     020-1234-5678  M2M,全国       0990-123-456  有料情報,全国\n"
              "                   a number of no kind (a wrong length, not allotted) is none;\n"
              "                   a fixed line's area is where its number was allotted, and\n"
              "                   a moved or ported line may be elsewhere\n"
              "                   e.g. nomvex --all-numbers list.csv out.csv\n"),
           Tr("  -v, --verbose    at the end, tell the lines read, written and not in the\n"
              "                   table, and the encoding and why it was chosen, on\n"
              "                   standard error\n"
              "                   e.g. nomvex -v list.csv out.csv\n"),
           Tr("  --table FILE     read the number table from FILE instead\n"),
           Tr("  -h, --help       show this help\n"),
           Tr("  -V, --version    show the version, the table's data version and its file\n"),
           Tr("  --               end of options (for names that begin with -)\n"),
           "\n",
           Tr("An existing DEST is replaced only once the annotation is whole, keeping\n"
              "its permissions; a failure leaves it as it was.  A run in place locks\n"
              "FILE, and a run into an existing DEST locks DEST: a second run on the\n"
              "same file does not wait, it stops at once (status 12).\n"),
           "\n",
           Tr("Exit status: 0 done; 1 FILE cannot be opened; 2 DEST cannot be created;\n"
              "3 read error, or FILE changed while it was read; 4 write error;\n"
              "5 FILE.bak exists already; 6 FILE cannot be moved to FILE.bak; 7 FILE is\n"
              "not a regular file and cannot be annotated in place; 8 FILE is UTF-32,\n"
              "UTF-16 without a BOM, or no text (ZIP/.xlsx, .xls, PDF, an image, gzip):\n"
              "nothing is written, not even in place; 10 out of\n"
              "memory; 11 standard output is FILE (nothing is read); 12 another run is\n"
              "annotating FILE or writing DEST; 13 the header has no field named as\n"
              "--column says; 64 unknown option, bad option value or more than two names;\n"
              "66 no table, a table cut short, or the kinds of --all-numbers missing or cut;\n"
              "69 no window can be opened here;\n"),
           platform::StoppedHelp(),
       })
    text += piece;
  return text;
}

std::string VersionText(const std::string& data_version, const std::string& table) {
  return std::string("nomvex ") + kProgramVersion + "\nData : " +
         (data_version.empty() ? std::string("No Data") : data_version) + "\nTable : " + table +
         "\n";
}

std::string KindsVersionText(const std::string& data_version, const std::string& path) {
  return "Kinds : " + (data_version.empty() ? std::string("No Data") : data_version) + " (" +
         path + ")\n";
}

std::string TerminalMessage(const ConvertReport& report) {
  std::string text = "nomvex: ";
  if (!report.path.empty()) text += report.path + ": ";
  text += report.binary != BinaryFormat::kNone ? BinaryMessage(report.binary)
                                               : std::string(ConvertMessage(report.result));
  if (report.error) text += " (" + platform::Reason(report.error) + ")";
  if (report.source_changed) text += " (読み込み中にファイルが変更されました)";
  text += "\n";
  if (report.result == ConvertResult::kUnsupportedEncoding && report.binary == BinaryFormat::kNone)
    text += "nomvex: " + std::string(EncodingName(report.encoding.encoding)) + ": " +
            EncodingWhy(report.encoding) + "\n";
  if (!report.content_at.empty())
    text += "nomvex: 元の内容は " + report.content_at + " にあります。\n";
  return text;
}

std::string EncodingWarning(const ConvertReport& report, const std::string& file) {
  using platform::Tr;
  std::string text =
      report.encoding.encoding == TextEncoding::kUtf8
          ? Tr("warning: an invalid UTF-8 sequence at byte %1; the file is read as UTF-8 all the same")
          : Tr("warning: the text at byte %1 is UTF-8; the file is read as Shift-JIS as --encoding asks");
  if (size_t at = text.find("%1"); at != std::string::npos)
    text.replace(at, 2, std::to_string(report.encoding.misfit_at));
  return "nomvex: " + file + ": " + text + "\n";
}

std::string SummaryLine(const ConvertReport& report) {
  using platform::Tr;
  std::string text = std::string("nomvex: ") + Tr("lines read") + " " +
                     std::to_string(report.lines_read) + ", " + Tr("written") + " " +
                     std::to_string(report.lines_written) + ", " + Tr("not in the table") + " " +
                     std::to_string(report.lines_unknown) + "; " + Tr("encoding") + " " +
                     std::string(EncodingName(report.encoding.encoding)) + " (" +
                     EncodingWhy(report.encoding) + "); " + Tr("delimiter") + " " +
                     (report.delimiter == '\t' ? std::string("tab") : std::string(1, report.delimiter));
  return text + "\n";
}

std::optional<int> CommandLineHook(const NumberTable& table, const std::string& data_version,
                                   const CommandLine& cmd, std::ostream& err,
                                   bool show_progress, const NumberKinds* kinds) {
  const std::vector<std::string>& files = cmd.files;
  if (data_version.empty() || files.empty() || files.size() > 2) return std::nullopt;
  ConvertOptions options = ConvertOptionsFor(cmd.annotation, kinds);
  options.dash_is_stdio = true;
  options.count_lines = cmd.verbose;
  int shown = -1;
  if (show_progress) {
    options.progress = [&](uint64_t done, uint64_t total) {
      if (total < (64u << 20)) return;  // small files finish before it matters
      int percent = static_cast<int>(done * 100 / total);
      if (percent == shown) return;
      shown = percent;
      err << "\rnomvex: " << percent << "%" << std::flush;
    };
  }
  ConvertReport report;
  {
    caught_signal = 0;
    options.stop = &caught_signal;
    platform::StopOnSignals signals(caught_signal);
    report = ConvertCsvFile(table, files[0], files.size() == 2 ? files[1] : files[0], options);
  }
  if (shown >= 0) err << "\r\033[K" << std::flush;
  const int signal = caught_signal.load();
  if (report.result == ConvertResult::kStopped && signal > 0) {
    // The shell's way of telling a run ended by a signal.  A reader that
    // went away needs no word.
#ifdef SIGPIPE
    if (signal != SIGPIPE) err << TerminalMessage(report);
#else
    err << TerminalMessage(report);
#endif
    return 128 + signal;
  }
  if (report.encoding.misfit_at != SourceEncoding::kFits && report.result != ConvertResult::kUnsupportedEncoding)
    err << EncodingWarning(report, files[0]);
  // "nomvex in.csv > out.csv" is an easy slip for "nomvex in.csv out.csv":
  // say that the file itself was annotated.
  if (report.result == ConvertResult::kDone && files.size() == 1 && files[0] != "-" &&
      platform::StdoutIsRegularFile())
    err << "nomvex: " << files[0] << ": "
        << platform::Tr("annotated in place, nothing written to standard output; the old content "
                        "is in")
        << " " << files[0] << ".bak\n";
  if (report.result != ConvertResult::kDone) {
    err << TerminalMessage(report);
  } else if (cmd.verbose) {
    err << SummaryLine(report);
  }
  return static_cast<int>(report.result);
}

}  // namespace nomvex
