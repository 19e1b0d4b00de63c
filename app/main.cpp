// Start-up: the number table is loaded and the command line looked at before
// anything of the window exists; the window module is loaded only when the
// window is to start.  (On Windows the window is part of the program.)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/window_entry.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/words.h"
#include "table/number_kinds.h"
#include "table/number_table.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace {

#ifndef _WIN32
// The window module beside the program (the build folder, a copied folder),
// or else where the install puts it, relative to the program.
std::string FindBeside(const std::string& exe_dir, const char* name, const char* installed_dir) {
  std::string beside = exe_dir + name;
  if (nomvex::platform::Exists(beside)) return beside;
  std::string installed = exe_dir + installed_dir + name;
  return nomvex::platform::Exists(installed) ? installed : beside;
}
#endif

// The places of the number table, in the order they are tried: beside the
// program, the install's data folder relative to the program (so that a
// moved install still finds its own), and the one the build was made for
// (for a program copied out of its install).
std::vector<std::string> TablePlaces(const std::string& exe_dir) {
#ifdef _WIN32
  return {exe_dir + "Nomvex.dat"};  // the Windows program has no install
#endif
  std::vector<std::string> places;
  for (std::string place : {exe_dir + "Nomvex.dat", exe_dir + NOMVEX_DATA_FROM_BIN "Nomvex.dat",
                            std::string(NOMVEX_DATA_DIR "Nomvex.dat")}) {
    place = std::filesystem::path(place).lexically_normal().string();
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}

// The folder of the message catalogues: the first that holds the Japanese
// one, beside the program (the build folder, a copied folder), then the
// install's share/locale relative to the program, then the prefix's.  A
// bare "locale" beside the program proves nothing: beside /usr/bin/nomvex
// it is the C library's locale program.
std::string CatalogueDir(const std::string& exe_dir) {
#ifdef _WIN32
  return {};  // no catalogues on Windows
#endif
  const std::string places[] = {exe_dir + "locale", exe_dir + NOMVEX_SHARE_FROM_BIN "locale",
                                NOMVEX_PREFIX_LOCALE_DIR};
  for (const std::string& place : places)
    if (nomvex::platform::IsRegularFile(place + "/ja/LC_MESSAGES/nomvex.mo")) return place;
  return places[2];
}

// Running out of memory anywhere (the table's load included) ends the run
// with its own status and a word, never with an abort.  Throwing needs
// memory too: a little is set aside at start and given back for the throw,
// and when even that is spent the word is written and the run ends here.
char* spare = nullptr;

void SayOutOfMemory() {
  // Looked up in the catalogue already loaded: nothing is allocated.
  const std::string_view text = nomvex::TerminalWords(nomvex::ConvertResult::kOutOfMemory);
  std::fputs("nomvex: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputs("\n", stderr);
}

void OnOutOfMemory() {
  if (spare) {
    delete[] spare;
    spare = nullptr;
    throw std::bad_alloc();
  }
  SayOutOfMemory();
  std::_Exit(static_cast<int>(nomvex::ConvertResult::kOutOfMemory));
}

template <class F>
int OrOutOfMemory(F run) {
  std::set_new_handler(OnOutOfMemory);
  spare = new (std::nothrow) char[64 << 10];
  try {
    return run();
  } catch (const std::bad_alloc&) {
    SayOutOfMemory();
    return static_cast<int>(nomvex::ConvertResult::kOutOfMemory);
  }
}

// 0 once what went to standard output is there; a write error there (a full
// disk, a closed pipe) is a failure with a word, never success.
int WrittenOut() {
  errno = 0;
  std::cout.flush();
  if (std::cout) return 0;
  const int err = errno;
  std::cerr << "nomvex: " << nomvex::platform::Tr("standard output") << ": "
            << nomvex::TerminalWords(nomvex::ConvertResult::kWriteFailed);
  if (err) std::cerr << " (" << nomvex::platform::Reason(err) << ")";
  std::cerr << "\n";
  return static_cast<int>(nomvex::ConvertResult::kWriteFailed);
}

}  // namespace

int Main(int argc, char** argv) {
  using nomvex::CommandLine;
  const std::string exe_dir = nomvex::platform::ExecutableDir();

  // Messages in the user's language; on a terminal that is not UTF-8 (a
  // Shift-JIS one), everything written to stderr is converted for it.
  using nomvex::platform::TerminalCodeset, nomvex::platform::ToCodeset, nomvex::platform::Tr;
  nomvex::platform::InitMessages(CatalogueDir(exe_dir));
  if (std::string codeset = TerminalCodeset(); !codeset.empty()) {
    // Never freed: it must outlive the flush of the standard streams at exit.
    std::cerr.rdbuf(new nomvex::platform::ConvertingBuf(std::cerr.rdbuf(), codeset));
  }

  CommandLine cmd = nomvex::ParseCommandLine(argc, argv);

  // Help and a bad option need no table: they answer even when Nomvex.dat
  // is missing, broken or slow to read.
  switch (cmd.mode) {
    case CommandLine::Mode::kHelp:
      std::cout << ToCodeset(nomvex::UsageText(), TerminalCodeset());
      return WrittenOut();
    case CommandLine::Mode::kBadOption:
      std::cerr << "nomvex: " << cmd.usage_error << "\n"
                << Tr("Try 'nomvex --help'.") << "\n";
      return nomvex::kExitUsage;
    case CommandLine::Mode::kVersion:
    case CommandLine::Mode::kRun:
      break;
  }

  nomvex::NumberTable table;
  std::string table_path, table_text;
  if (!cmd.table.empty()) {
    // Named for this run: it must load, or nothing would say which table
    // the answers came from.
    table_path = table_text = cmd.table;
    int err = table.LoadNumberTable(table_path);
    if (err || table.GetDataVersion().empty()) {
      std::cerr << nomvex::TableErrorLine(table_path, err);
      return nomvex::kExitNoTable;
    }
  } else {
    const std::vector<std::string> places = TablePlaces(exe_dir);
    for (const std::string& place : places) {
      if (nomvex::platform::Exists(place)) {
        table_path = table_text = place;
        break;
      }
    }
    if (table_path.empty()) {
      table_path = places.front();
      table_text = std::string(Tr("none found")) + " (";
      for (const std::string& place : places)
        table_text += (place == places.front() ? "" : ", ") + place;
      table_text += ")";
    }
    table.LoadNumberTable(table_path);
  }
  const std::string data_version = table.GetDataVersion();
  // File names given: the command line annotates, and never opens the
  // window, whatever the table.  A script must not hang on a dialog.
  const bool annotating = cmd.mode == CommandLine::Mode::kRun && !cmd.files.empty() &&
                          !cmd.annotate_dialog;
  if (annotating && data_version.empty()) {
    std::cerr << nomvex::TableErrorLine(table_path, 0);
    return nomvex::kExitNoTable;
  }
  // A table cut short still answers, but "？" for what it lost: said here
  // and in the About box.  Annotating, it would write ？,？ on rows it lost
  // and pass for success: it stops before anything is written.
  if (std::string note = nomvex::ShortTableNote(table); !note.empty()) {
    std::cerr << "nomvex: " << table_path << ": " << note << "\n";
    if (annotating) return nomvex::kExitNoTable;
  }
  // The kinds of other numbers lie beside the table; only --all-numbers and
  // --version read them.
  nomvex::NumberKinds kinds;
  const std::string kinds_path = nomvex::NumberKinds::PathBeside(table_path);
  const bool want_kinds = cmd.annotation.all_numbers && !data_version.empty() && !cmd.files.empty();
  const int kinds_err = want_kinds || cmd.mode == CommandLine::Mode::kVersion
                            ? kinds.Load(kinds_path) : 0;
  if (cmd.mode == CommandLine::Mode::kVersion) {
    std::cout << ToCodeset(nomvex::VersionText(data_version, table_text) +
                               nomvex::KindsVersionText(kinds.GetDataVersion(), kinds_path),
                           TerminalCodeset());
    return WrittenOut();
  }
  if (want_kinds && !kinds.loaded()) {
    std::cerr << nomvex::TableErrorLine(kinds_path, kinds_err);
    return nomvex::kExitNoTable;
  }
  // Kinds cut short would leave rows out without a word.
  if (std::string note = want_kinds ? kinds.ShortNote() : std::string(); !note.empty()) {
    std::cerr << "nomvex: " << kinds_path << ": " << note << "\n";
    return nomvex::kExitNoTable;
  }

  // --annotate-dialog hands its file to the window only.
  if (!cmd.annotate_dialog) {
    // Progress goes to stderr only when it is a terminal that the data
    // written to stdout does not also reach.
    const bool to_stdout = cmd.files.size() == 1 ? cmd.files[0] == "-"
                                                 : cmd.files.size() == 2 && cmd.files[1] == "-";
    const bool progress = nomvex::platform::StderrIsTerminal() &&
                          !(to_stdout && nomvex::platform::StdoutIsTerminal());
    if (auto status = nomvex::CommandLineHook(table, data_version, cmd, std::cerr, progress, &kinds))
      return *status;
  }

#ifdef _WIN32
  nomvex::WindowStart start{argc, argv, &table, &data_version, &exe_dir,
                            cmd.annotate_dialog ? &*cmd.annotate_dialog : nullptr, &table_path};
  return nomvex_window_main(&start);
#else
  std::string why;
  const std::string module = FindBeside(exe_dir, kWindowModuleName, NOMVEX_MODULE_FROM_BIN);
  if (!nomvex::platform::Exists(module)) {
    // The window is a package of its own, which a server goes without.
    why = Tr("it is in the package nomvex-window, which is not installed "
             "(sudo apt install nomvex-window)");
  } else if (!nomvex::platform::HaveDisplay()) {
    why = Tr("no display to open the window on");
  } else if (void* entry = nomvex::platform::LoadModuleSymbol(module, kWindowEntryName, why)) {
    nomvex::WindowStart start{argc, argv, &table, &data_version, &exe_dir,
                              cmd.annotate_dialog ? &*cmd.annotate_dialog : nullptr, &table_path};
    return reinterpret_cast<decltype(&nomvex_window_main)>(entry)(&start);
  }
  std::cerr << "nomvex: " << Tr("the window cannot start:") << " " << why << "\n";
  if (data_version.empty() && !cmd.files.empty())
    std::cerr << nomvex::TableErrorLine(table_path, 0);
  std::cerr << "\n" << nomvex::UsageText();
  return nomvex::kExitNoWindow;
#endif
}

#ifdef _WIN32
// File names come as the user typed them, in UTF-16, and are UTF-8 inside.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(nomvex::platform::win32::Utf8(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  nomvex::platform::ConsoleStreams streams;
  return OrOutOfMemory([&] { return Main(argc, argv.data()); });
}
#else
int main(int argc, char** argv) {
  nomvex::platform::ConsoleStreams streams;
  return OrOutOfMemory([&] { return Main(argc, argv); });
}
#endif
