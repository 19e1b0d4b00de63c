/*
 * Turns the command line into a CommandLine, builds the help, version, error and summary texts,
 * and runs an annotation from the terminal. ParseCommandLine answers help first, then rewrites
 * --annotate-dialog, then hands the reversed arguments to CLI11, whose option callbacks throw
 * BadValue; each refusal becomes kBadOption with the option's name and its message.
 * CommandLineHook turns the parsed options into ConvertOptions, shares caught_signal with
 * ConvertCsvFile and StopOnSignals so a signal stops the run, and writes the result on err. Every
 * user-facing text passes through platform::Tr, so a catalogue can translate it.
 */
#include "app/cli/cli.h"

#include <signal.h>

#include <CLI/CLI.hpp>

#include <algorithm>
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

// A value that an option does not take, found while the options are read.
struct BadValue {
  // `option` becomes cmd.bad_option and `message` becomes cmd.usage_error; the message is
  // translated before it is thrown.
  std::string option, message;
};

// "option --encoding takes cp932 or utf-8, not 'x'".
std::string NotTaken(const char* what, std::string_view value) {
  // Only the fixed wording is translated, never the value. NotTaken("...not", "x") gives "...not
  // 'x'", and a missing value gives "...not ''".
  return std::string(platform::Tr(what)) + " '" + std::string(value) + "'";
}

// `text` with its "%1" replaced by `value`, so that a translation puts the
// value where its language wants it.
std::string Fill(std::string text, const std::string& value) {
  // Only the first "%1" is replaced, and a text without one comes back unchanged: Fill("in %1",
  // "a.csv.bak") gives "in a.csv.bak".
  if (size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

// CLI11 reads the options (both "--name VALUE" and "--name=VALUE", "--"
// ending them, names anywhere among them); the values go through the
// options model's own readers, and every refusal keeps its own words and
// the usage status.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cmd;
  // Help answers whatever else the line holds, up to "--".
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      cmd.mode = CommandLine::Mode::kHelp;
      return cmd;
    }
  }

  // --annotate-dialog takes the next parameter, whatever it looks like, or
  // none at the end; CLI11 is handed it joined, as "--annotate-dialog=FILE".
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool dialog_given = false;
  // Stopping at "--" leaves a file that happens to be named --annotate-dialog as a file.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] != "--annotate-dialog" && !args[i].starts_with("--annotate-dialog=")) continue;
    dialog_given = true;
    // The next parameter is taken even if it starts with "-". So "--annotate-dialog -x.csv"
    // becomes "--annotate-dialog=-x.csv", which CLI11 would otherwise read as an unknown option.
    if (args[i] == "--annotate-dialog" && i + 1 < args.size()) {
      args[i] += "=" + args[i + 1];
      // Erasing the joined value keeps the following indexes in step. A bare name at the very end,
      // or one with an empty "=", is dropped next, but dialog_given still records it, so names
      // given beside it are refused further down.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    // Without a name (a desktop entry started with no file) the window
    // opens as usual.
    if (args[i] == "--annotate-dialog" || args[i] == "--annotate-dialog=")
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i--));
  }
  // CLI11's vector form of parse takes the arguments in reverse order and consumes them from the
  // back.
  std::reverse(args.begin(), args.end());  // as CLI11 takes a vector

  CLI::App app;
  // With no arguments this removes CLI11's own help flag. Help never reaches CLI11 because the
  // scan above has already returned.
  app.set_help_flag();  // --help is ours, above
  // This keeps "/name" a file name rather than a Windows-style option.
  app.allow_windows_style_options(false);
  AnnotationOptions& a = cmd.annotation;
  // Each value is read as it comes; the last of an option given twice holds.
  auto value = [&](const char* name, auto set) {
    return app.add_option_function<std::string>(name, set)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  value("--encoding", [&](const std::string& v) {
    if (!SetEncoding(a, v))
      throw BadValue{"--encoding", NotTaken("option --encoding takes cp932 or utf-8, not", v)};
  });
  value("--column", [&](const std::string& v) {
    if (!SetColumn(a, v))
      throw BadValue{"--column", NotTaken("option --column takes a field number from 1 or a "
                                          "field name, not", v)};
  });
  value("--delimiter", [&](const std::string& v) {
    if (!SetDelimiter(a, v))
      throw BadValue{"--delimiter", NotTaken("option --delimiter takes , or tab or ;, not", v)};
  });
  value("--sheet", [&](const std::string& v) {
    // An empty sheet name is refused, so a.sheet is only ever set to a non-empty name.
    if (v.empty()) throw BadValue{"--sheet", platform::Tr("option --sheet needs a sheet name")};
    a.sheet = v;
  });
  // The table path is stored as given; it is checked only where the table is read.
  value("--table", [&](const std::string& v) { cmd.table = v; });
  app.add_flag("--header", a.records.header);
  app.add_flag("--all", a.records.all);
  app.add_flag("--normalize", a.normalize);
  app.add_flag("--all-numbers", a.all_numbers);
  app.add_flag("-v,--verbose", cmd.verbose);
  bool version = false;
  app.add_flag("-V,--version", version);  // and read on: --table tells which table
  std::string dialog;
  // This value comes from the joined "=FILE" form made above. Given twice, the last one holds.
  app.add_option("--annotate-dialog", dialog)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // An unlimited positional list takes every non-option, so a too-many-names error cannot come
  // from CLI11. It is counted after the parse instead.
  app.add_option("files", cmd.files);  // every parameter that is not an option; "-" too

  try {
    app.parse(args);
  } catch (const BadValue& bad) {
    cmd.mode = CommandLine::Mode::kBadOption;
    cmd.bad_option = bad.option;
    cmd.usage_error = bad.message;
    return cmd;
  } catch (const CLI::ParseError& e) {
    cmd.mode = CommandLine::Mode::kBadOption;
    // An ExtrasError means CLI11 kept arguments it could not place. If none is left in
    // remaining(), bad_option stays empty and the message ends with "unknown option ".
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      // The first parameter that is no option of ours.
      for (const std::string& arg : app.remaining()) {
        cmd.bad_option = arg;
        break;
      }
      cmd.usage_error = std::string(platform::Tr("unknown option")) + " " + cmd.bad_option;
    } else {
      // An option that needs a value was given none; CLI11 names it first
      // ("--table: 1 required TEXT missing").
      const std::string_view what = e.what();
      std::string option(what.substr(0, what.find(':')));
      cmd.bad_option = option;
      if (option == "--table") {
        cmd.usage_error = platform::Tr("option --table needs a file name");
      } else if (option == "--sheet") {
        cmd.usage_error = platform::Tr("option --sheet needs a sheet name");
      } else if (option == "--encoding") {
        // A missing value is reported with the same message as a bad one, quoting an empty value.
        cmd.usage_error = NotTaken("option --encoding takes cp932 or utf-8, not", "");
      } else if (option == "--column") {
        cmd.usage_error = NotTaken("option --column takes a field number from 1 or a "
                                   "field name, not", "");
      } else if (option == "--delimiter") {
        cmd.usage_error = NotTaken("option --delimiter takes , or tab or ;, not", "");
      } else {
        cmd.usage_error = std::string(platform::Tr("unknown option")) + " " + option;
      }
    }
    return cmd;
  }
  // This is reached only after a clean parse; help returned earlier.
  if (version) cmd.mode = CommandLine::Mode::kVersion;
  if (!dialog.empty()) cmd.annotate_dialog = dialog;
  // FILE and DEST at most: a third name is a slip, never a request for the
  // window.
  if (cmd.files.size() > 2 && cmd.mode == CommandLine::Mode::kRun) {
    cmd.mode = CommandLine::Mode::kBadOption;
    cmd.bad_option = cmd.files[2];
    cmd.usage_error = platform::Tr("too many names: give FILE and at most DEST");
    return cmd;
  }
  // The dialog is the only way in: names besides it would annotate at once.
  if (dialog_given && !cmd.files.empty()) {
    cmd.mode = CommandLine::Mode::kBadOption;
    cmd.bad_option = "--annotate-dialog";
    cmd.usage_error = platform::Tr("option --annotate-dialog takes one file name and no other");
  }
  return cmd;
}

// In pieces, so that a catalogue translates each and a new option adds one.
std::string UsageText() {
  using platform::Tr;
  std::string text;
  // Each piece is translated on its own. TablePlacesHelp and StoppedHelp are texts from the
  // platform layer placed among them.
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
           Tr("An Excel workbook (.xlsx, told by its content) gets the operator and region\n"
              "in two new text cells right of its sheet's last used column, on every row\n"
              "with a number; all else in the workbook stays as it was.  A number cell of\n"
              "10 digits beginning 6 to 9 is a mobile number without its 0 where --column names\n"
              "its column or its first-row title says 電話, 携帯, TEL, Tel, Phone or Mobile.\n"),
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
           Tr("  --sheet NAME     in a workbook (.xlsx), annotate the sheet NAME instead of\n"
              "                   the first worksheet\n"
              "                   e.g. nomvex --sheet 顧客 --header list.xlsx out.xlsx\n"),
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
              "UTF-16 without a BOM, no text (PDF, an image, gzip, a ZIP that is no\n"
              "workbook), or a workbook that cannot be annotated (locked with a password,\n"
              "with macros, .xls, its sheet unreadable or not there): nothing is written,\n"
              "not even in place; 10 out of memory; 11 standard output is FILE (nothing is\n"
              "read); 12 another run is annotating FILE or writing DEST; 13 the header has\n"
              "no field named as --column says; 64 unknown option, bad option value or more\n"
              "than two names; 66 no table, a table cut short, or the kinds of\n"
              "--all-numbers missing or cut; 69 no window can be opened here;\n"),
           platform::StoppedHelp(),
       })
    text += piece;
  return text;
}

std::string VersionText(const std::string& data_version, const std::string& table) {
  using platform::Tr;
  // An empty data_version (no table data) shows the translated "No Data". With version v and table
  // p the text is "nomvex <version>\nData : v\nTable : p\n".
  return std::string("nomvex ") + kProgramVersion + "\n" + Tr("Data :") + " " +
         (data_version.empty() ? std::string(Tr("No Data")) : data_version) + "\n" +
         Tr("Table :") + " " + table + "\n";
}

std::string KindsVersionText(const std::string& data_version, const std::string& path) {
  using platform::Tr;
  // The kinds' data version and the file it came from share one line, with the path in
  // parentheses.
  return std::string(Tr("Kinds :")) + " " +
         (data_version.empty() ? std::string(Tr("No Data")) : data_version) + " (" + path + ")\n";
}

std::string TableErrorLine(const std::string& path, int error) {
  std::string text = "nomvex: " + path + ": " +
                     platform::Tr("the number table is missing or its content is damaged");
  // An error of 0 means no errno is known, and no reason is added.
  if (error) text += " (" + platform::Reason(error) + ")";
  return text + "\n";
}

// The command line's words for a result, in the user's language; the
// window keeps its own fixed Japanese texts (ConvertMessage).
const char* TerminalWords(ConvertResult result) {
  using platform::Tr;
  // The cases follow the ConvertResult values. The empty string after the switch is returned for a
  // value none of them names.
  switch (result) {
    case ConvertResult::kDone:
      return Tr("done");
    case ConvertResult::kSourceOpen:
      return Tr("cannot open the file");
    case ConvertResult::kDestCreate:
      return Tr("cannot create the file");
    case ConvertResult::kReadFailed:
      return Tr("an error occurred while reading the file");
    case ConvertResult::kWriteFailed:
      return Tr("cannot write the file");
    case ConvertResult::kBackupExists:
      return Tr("the backup file exists already, so nothing was annotated");
    case ConvertResult::kRenameFailed:
      return Tr("cannot make the backup file");
    case ConvertResult::kNotRegularFile:
      return Tr("not a regular file, so it cannot be annotated in place; name a destination");
    case ConvertResult::kUnsupportedEncoding:
      return Tr("UTF-16 without a BOM and UTF-32 are not supported; save the file as UTF-8, "
                "Shift-JIS or UTF-16 with a BOM");
    case ConvertResult::kStopped:
      return Tr("stopped");
    case ConvertResult::kOutOfMemory:
      return Tr("out of memory");
    case ConvertResult::kOutputIsInput:
      return Tr("standard output is the source file, so nothing was annotated");
    case ConvertResult::kBusy:
      return Tr("another run is using this file, so nothing was annotated");
    case ConvertResult::kNoSuchColumn:
      return Tr("the header has no field of the name given");
  }
  return "";
}

std::string TerminalMessage(const ConvertReport& report) {
  using platform::Tr;
  std::string text = "nomvex: ";
  // Without a path there is no "path: " prefix, just "nomvex: ".
  if (!report.path.empty()) text += report.path + ": ";
  // The reason is chosen in order: an explicit refusal first, then a binary format the source was
  // taken for, and only then the result's own words.
  if (!report.refusal.empty()) {
    text += Tr(report.refusal.msgid);
  } else if (report.binary != BinaryFormat::kNone) {
    text += Fill(Tr("not a text file, so nothing was annotated (it looks like %1); save it as CSV "
                    "or text (UTF-8 or Shift-JIS) first"),
                 std::string(BinaryFormatName(report.binary)));
  } else {
    text += TerminalWords(report.result);
  }
  if (report.error) text += " (" + platform::Reason(report.error) + ")";
  if (report.source_changed) text += std::string(" (") + Tr("the file changed while it was read") + ")";
  text += "\n";
  // A plain encoding refusal gets a second line naming the detected encoding and why it was
  // chosen. A refusal or binary format has already said why in the first line.
  if (report.result == ConvertResult::kUnsupportedEncoding && report.refusal.empty() &&
      report.binary == BinaryFormat::kNone)
    text += "nomvex: " + std::string(EncodingName(report.encoding.encoding)) + ": " +
            EncodingWhy(report.encoding) + "\n";
  if (!report.content_at.empty())
    text += "nomvex: " + Fill(Tr("the original content is in %1"), report.content_at) + "\n";
  return text;
}

std::string EncodingWarning(const ConvertReport& report, const std::string& file) {
  using platform::Tr;
  // misfit_at is the byte offset of the first text that does not fit. Under UTF-8 it is an invalid
  // sequence read through anyway; otherwise it is UTF-8 text read as Shift-JIS because --encoding
  // asked for it.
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
                     std::to_string(report.lines_unknown) + "; ";
  // A workbook has no encoding or delimiter of its own, so its line stops after the counts.
  if (report.workbook) return text + Tr("an Excel workbook") + "\n";
  text += std::string(Tr("encoding")) + " " + std::string(EncodingName(report.encoding.encoding)) +
          " (" + EncodingWhy(report.encoding) + "); " + Tr("delimiter") + " " +
          (report.delimiter == '\t' ? std::string("tab") : std::string(1, report.delimiter));
  return text + "\n";
}

std::optional<int> CommandLineHook(const NumberTable& table, const std::string& data_version,
                                   const CommandLine& cmd, std::ostream& err,
                                   bool show_progress, const NumberKinds* kinds) {
  const std::vector<std::string>& files = cmd.files;
  // nullopt leaves the run to the caller. That covers no data version (no usable table), no names
  // (the window) and more than two names (already a usage error).
  if (data_version.empty() || files.empty() || files.size() > 2) return std::nullopt;
  ConvertOptions options = ConvertOptionsFor(cmd.annotation, kinds);
  options.dash_is_stdio = true;
  options.count_lines = cmd.verbose;
  int shown = -1;
  if (show_progress) {
    options.progress = [&](uint64_t done, uint64_t total) {
      // 64u << 20 is 64 MiB. Below it nothing is printed and `shown` stays -1, so the line is
      // never erased at the end.
      if (total < (64u << 20)) return;  // small files finish before it matters
      // done * 100 is computed in 64 bits, and only a changed percent is written, so at most about
      // a hundred updates reach err.
      int percent = static_cast<int>(done * 100 / total);
      if (percent == shown) return;
      shown = percent;
      err << "\rnomvex: " << percent << "%" << std::flush;
    };
  }
  ConvertReport report;
  {
    // Resetting the flag keeps a signal from an earlier run in this process from stopping this
    // one. The StopOnSignals object handles signals only until the block ends.
    caught_signal = 0;
    options.stop = &caught_signal;
    platform::StopOnSignals signals(caught_signal);
    // With one name the source is also the destination, which annotates in place.
    report = ConvertCsvFile(table, files[0], files.size() == 2 ? files[1] : files[0], options);
  }
  // "\r" returns to the start of the progress line and "\033[K" erases it, so the messages that
  // follow start on a clean line.
  if (shown >= 0) err << "\r\033[K" << std::flush;
  const int signal = caught_signal.load();
  // Only a stop caused by a signal leaves with 128 plus its number; SIGINT (2) gives 130. A stop
  // without a signal falls through and is reported like any other result.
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
  // The misfit warning is skipped when the run was refused for its encoding, since that message
  // already covers it.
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
  // The result's numeric value becomes the exit status.
  return static_cast<int>(report.result);
}

}  // namespace nomvex
