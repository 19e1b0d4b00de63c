// The real program, copied into a temporary folder beside a table made for
// the test, run as a user would run it.
#include "app/cli/cli.h"

#ifndef _WIN32
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <sstream>

#include "table/number_table.h"
#include "tests/test_util.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace nomvex {
namespace {

using test::ReadFile;
using test::sj;
using test::WriteFile;

TEST(ParseCommandLine, OptionsAndNames) {
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "nomvex");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  };
  EXPECT_EQ(parse({"--help"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(parse({"a.csv", "-V"}).mode, CommandLine::Mode::kVersion);
  EXPECT_EQ(parse({"-x"}).mode, CommandLine::Mode::kBadOption);
  CommandLine c = parse({"--", "-x", "--help"});
  EXPECT_EQ(c.mode, CommandLine::Mode::kRun);
  EXPECT_EQ(c.files, (std::vector<std::string>{"-x", "--help"}));
  EXPECT_EQ(parse({"a b.csv", "-"}).files, (std::vector<std::string>{"a b.csv", "-"}));

  c = parse({"--table", "t.dat", "a.csv", "--table=u.dat", "-V"});
  EXPECT_EQ(c.mode, CommandLine::Mode::kVersion);
  EXPECT_EQ(c.table, "u.dat");
  EXPECT_EQ(c.files, (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(parse({"a.csv", "--table"}).mode, CommandLine::Mode::kBadOption);
  EXPECT_EQ(parse({"a.csv", "--table"}).usage_error, "option --table needs a file name");
  // Help answers whatever else the line holds, up to "--".
  EXPECT_EQ(parse({"--bogus", "--help"}).mode, CommandLine::Mode::kHelp);
  EXPECT_EQ(parse({"--", "--help"}).mode, CommandLine::Mode::kRun);
  c = parse({"a.csv", "--bogus", "-y"});
  EXPECT_EQ(c.mode, CommandLine::Mode::kBadOption);
  EXPECT_EQ(c.usage_error, "unknown option --bogus");
  EXPECT_EQ(parse({"--", "--table", "x"}).table, "");
}

TEST(ParseCommandLine, AnnotationOptions) {
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "nomvex");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  };
  CommandLine c = parse({"--encoding", "utf-8", "--column=3", "--normalize", "-v", "a.csv"});
  EXPECT_EQ(c.mode, CommandLine::Mode::kRun);
  EXPECT_EQ(c.annotation.encoding, TextEncoding::kUtf8);
  EXPECT_EQ(c.annotation.column, 3u);
  EXPECT_TRUE(c.annotation.normalize);
  EXPECT_TRUE(c.verbose);
  EXPECT_EQ(c.files, (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(parse({"--encoding=cp932", "-"}).annotation.encoding, TextEncoding::kCp932);
  // Anything but a number names a field of the header.
  c = parse({"--column", "Phone 1 - Value", "--header", "--all", "--delimiter=tab", "a.csv"});
  EXPECT_EQ(c.mode, CommandLine::Mode::kRun);
  EXPECT_EQ(c.annotation.column, 0u);
  EXPECT_EQ(c.annotation.records.column_name, "Phone 1 - Value");
  EXPECT_TRUE(c.annotation.records.header);
  EXPECT_TRUE(c.annotation.records.all);
  EXPECT_EQ(c.annotation.records.delimiter, '\t');
  EXPECT_EQ(parse({"--column=3x"}).annotation.records.column_name, "3x");
  EXPECT_EQ(parse({"--delimiter", ";"}).annotation.records.delimiter, ';');
  EXPECT_EQ(parse({"--delimiter", ","}).annotation.records.delimiter, ',');
  EXPECT_EQ(parse({"a.csv"}).annotation.records.delimiter, 0);  // told from the file
  // A workbook's sheet, passed on to the converter as every face's choices are.
  c = parse({"--sheet", "顧客 2", "a.xlsx"});
  EXPECT_EQ(c.annotation.sheet, "顧客 2");
  EXPECT_EQ(ConvertOptionsFor(c.annotation, nullptr).sheet, "顧客 2");
  EXPECT_EQ(parse({"--sheet=Sheet1"}).annotation.sheet, "Sheet1");
  for (auto bad : std::vector<std::vector<const char*>>{
           {"--encoding", "utf-16"}, {"--encoding"}, {"--column", "0"}, {"--column="},
           {"--column"}, {"--delimiter", "|"}, {"--delimiter"}, {"--sheet"}, {"--sheet", ""}}) {
    c = parse(bad);
    EXPECT_EQ(c.mode, CommandLine::Mode::kBadOption) << bad[0];
    EXPECT_NE(c.usage_error.find(std::string(bad[0]).substr(0, 8)), std::string::npos) << c.usage_error;
  }
}

TEST(ParseCommandLine, AnnotateDialog) {
  auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "nomvex");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  };
  // The desktop entry's "Open with": the file goes to the dialog, never to
  // the annotation that writes at once.
  struct {
    std::vector<const char*> args;
    std::optional<std::string> dialog;
    CommandLine::Mode mode;
  } cases[] = {
      {{"--annotate-dialog", "a.csv"}, "a.csv", CommandLine::Mode::kRun},
      {{"--annotate-dialog=-x.csv"}, "-x.csv", CommandLine::Mode::kRun},
      {{"--annotate-dialog"}, std::nullopt, CommandLine::Mode::kRun},  // started with no file
      {{"--annotate-dialog", "a.csv", "b.csv"}, "a.csv", CommandLine::Mode::kBadOption},
  };
  for (const auto& c : cases) {
    CommandLine cmd = parse(c.args);
    EXPECT_EQ(cmd.annotate_dialog, c.dialog) << c.args[0];
    EXPECT_EQ(cmd.mode, c.mode) << c.args[0];
    if (c.mode == CommandLine::Mode::kRun) {
      EXPECT_TRUE(cmd.files.empty());
    }
  }
}

#ifndef _WIN32
// The program under test: this build's, or the one NOMVEX_PROGRAM names, run
// by NOMVEX_PROGRAM_RUNNER (the Windows program under Wine, which runs the
// cases that make sense on Windows: see CMakeLists.txt).
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* other = std::getenv("NOMVEX_PROGRAM");
    const char* runner = std::getenv("NOMVEX_PROGRAM_RUNNER");
    const std::string name = other && std::string_view(other).ends_with(".exe") ? "nomvex.exe" : "nomvex";
    program_ = (runner ? std::string(runner) + " " : std::string()) + "./" + name;
    std::filesystem::copy_file(other ? other : NOMVEX_BIN, dir_ / name);
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    WriteFile(dir_ / "Nomvex.dat",
              "AVERSION=test 1\nAHDR=x\nA0901234=DoCoMo " + sj("関東") + "\n");
    // An ASCII file's fields follow the locale: the cases run under one
    // that is not UTF-8, unless they name one.  (Wine's stays: it makes a
    // Japanese Windows.)
    if (!windows()) {
      if (const char* all = std::getenv("LC_ALL")) saved_lc_all_ = all;
      if (const char* ctype = std::getenv("LC_CTYPE")) saved_lc_ctype_ = ctype;
      unsetenv("LC_ALL");
      setenv("LC_CTYPE", "C", 1);
    }
  }
  void TearDown() override {
    if (windows()) return;
    if (saved_lc_all_) setenv("LC_ALL", saved_lc_all_->c_str(), 1);
    if (saved_lc_ctype_) {
      setenv("LC_CTYPE", saved_lc_ctype_->c_str(), 1);
    } else {
      unsetenv("LC_CTYPE");
    }
  }
  std::optional<std::string> saved_lc_all_, saved_lc_ctype_;
  // Runs the program with no display; gives the exit status, and stderr.
  // A run that hangs is stopped (status 124).
  int Run(const std::string& args, std::string* err = nullptr, const std::string& before = "") {
    std::string cmd = "cd '" + dir_.path().string() + "' && " + before +
                      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 " + program_ +
                      " " + args + " >out.txt 2>err.txt";
    int status = std::system(cmd.c_str());
    if (err) *err = Messages("err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The name of a file in the folder as the program sees its own folder.
  // The file's full name as the program shows it: under Wine the root is
  // drive Z:.
  std::string Real(const std::string& name) {
    std::string real = (std::filesystem::canonical(dir_.path()) / name).string();
    if (program_.ends_with(".exe")) {
      std::replace(real.begin(), real.end(), '/', '\\');
      real = "Z:" + real;
    }
    return real;
  }
  bool windows() const { return program_.ends_with(".exe"); }
  // A file of the program's messages, UTF-8 with LF.  The Windows program
  // writes them as Windows programs do, in the code page (Shift-JIS: the
  // tests run Wine as a Japanese Windows) with CR LF.
  std::string Messages(const std::string& name) {
    std::string text = ReadFile(dir_ / name);
    if (!windows()) return text;
    std::erase(text, '\r');
    return platform::FromCp932(text);
  }
  test::TempDir dir_;
  std::string program_;  // the command that starts it
};

TEST_F(ProgramTest, AnnotatesOneOrTwoFiles) {
  WriteFile(dir_ / "a.csv", "x,090-1234-5678\r\n");
  EXPECT_EQ(Run("a.csv b.csv"), 0);
  EXPECT_EQ(ReadFile(dir_ / "b.csv"), "x,090-1234-5678,DoCoMo," + sj("関東") + "\r\n");
  EXPECT_EQ(Run("'a.csv'"), 0);
  EXPECT_EQ(ReadFile(dir_ / "a.csv.bak"), "x,090-1234-5678\r\n");
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), ReadFile(dir_ / "b.csv"));
}

TEST_F(ProgramTest, FailuresHaveTheirOwnStatusAndMessage) {
  std::string err;
  EXPECT_EQ(Run("missing.csv out.csv", &err), 1);
  EXPECT_NE(err.find("missing.csv: cannot open the file"), std::string::npos) << err;
  WriteFile(dir_ / "a.csv", "0901234\n");
  EXPECT_EQ(Run("a.csv no/dir/out.csv", &err), 2);
  EXPECT_NE(err.find("cannot create the file"), std::string::npos) << err;
  WriteFile(dir_ / "a.csv.bak", "old\n");
  EXPECT_EQ(Run("a.csv", &err), 5);
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "0901234\n");
  if (!windows()) {
    EXPECT_EQ(Run("a.csv /dev/full", &err), 4);  // a Linux device
  }
  EXPECT_EQ(Run("--bogus", &err), kExitUsage);
}

TEST_F(ProgramTest, OnlyNoFilesStartTheWindow) {
  std::string err;
  // No display here: usage on stderr and a non-zero status.
  EXPECT_EQ(Run("", &err), kExitNoWindow);
  EXPECT_NE(err.find("Usage: nomvex"), std::string::npos);
  // The copy has no window module beside it: it names the package that has.
  if (!windows()) {
    EXPECT_NE(err.find("package nomvex-window"), std::string::npos) << err;
  }
  // Three names are a slip: a usage line, never the window.
  EXPECT_EQ(Run("a b c", &err), kExitUsage);
  EXPECT_NE(err.find("too many names"), std::string::npos) << err;
  EXPECT_EQ(err.find("window"), std::string::npos) << err;
  // File names without a table: one line and status 66, before the window
  // is thought of, so that a script never waits on a dialog.
  std::filesystem::remove(dir_ / "Nomvex.dat");
  WriteFile(dir_ / "a.csv", "0901234\n");
  EXPECT_EQ(Run("a.csv", &err), kExitNoTable);
  EXPECT_NE(err.find("the number table is missing"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "0901234\n");
}

// The command line's edges: what goes to standard output must get there,
// and a slip that annotates FILE in place while stdout is redirected is said.
TEST_F(ProgramTest, StandardOutputEdges) {
  std::string err;
  if (!windows()) {
    for (const char* args : {"--help", "--version", "a.csv -"}) {
      WriteFile(dir_ / "a.csv", "x,090-1234-5678\n");
      const std::string cmd = "cd '" + dir_.path().string() + "' && " + program_ + " " + args +
                              " >/dev/full 2>err.txt";
      const int status = std::system(cmd.c_str());
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 4) << args;
      EXPECT_NE(Messages("err.txt").find("cannot write the file"), std::string::npos) << args;
    }
  }
  // Standard output is a file here (the test's own redirection).
  WriteFile(dir_ / "b.csv", "x,090-1234-5678\n");
  EXPECT_EQ(Run("b.csv", &err), 0);
  EXPECT_NE(err.find("b.csv: annotated in place, nothing written to standard output; the old "
                     "content is in b.csv.bak"),
            std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "");
}

TEST_F(ProgramTest, InPlaceRefusesWhatIsNotARegularFile) {
  std::string err;
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Run("fifo", &err), 7);
  EXPECT_NE(err.find("fifo: not a regular file"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "fifo.bak"));
  // Standard input that is a file still names a link in /dev.
  WriteFile(dir_ / "a.csv", "0901234\n");
  EXPECT_EQ(Run("/dev/stdin <a.csv", &err), 7);
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdin"));
  EXPECT_FALSE(std::filesystem::exists("/dev/stdin.bak"));
  // Standard input into a file still works.
  EXPECT_EQ(Run("/dev/stdin b.csv <a.csv"), 0);
  EXPECT_EQ(ReadFile(dir_ / "b.csv"), "0901234,DoCoMo," + sj("関東") + "\r\n");
}

TEST_F(ProgramTest, InPlaceByAnotherUserNeverWidensWhoMayRead) {
  // Run by a user who cannot give the file its group, the annotation's own
  // group gets no more than everybody: a file of root's group, writable by
  // that group, must not become so for the user's own group.
  if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    NOMVEX_SKIP("needs root and setpriv");
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(dir_ / "nomvex", fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  WriteFile(dir_ / "a.csv", "a,0901234\n");
  ASSERT_EQ(chown((dir_ / "a.csv").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((dir_ / "a.csv").c_str(), 0664), 0);
  EXPECT_EQ(Run("a.csv", nullptr, "exec setpriv --reuid=65534 --regid=65534 --clear-groups "), 0);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "a.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << std::oct << (st.st_mode & 0777);
  EXPECT_EQ(ReadFile(dir_ / "a.csv.bak"), "a,0901234\n");
}

// Starts the program on `args` in the test's folder with `out` as its
// standard output; gives its process id.
pid_t Start(const std::string& dir, std::vector<std::string> args, int out = -1, int in = -1) {
  args.insert(args.begin(), dir + "/nomvex");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir + "/err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The signals as a shell gives them, whatever the test runner ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The exit status, or -1 when the process was killed by a signal; and its
// peak memory.
int Wait(pid_t pid, long* peak_kib = nullptr) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last `n` bytes of a file.
std::string Tail(const std::string& path, size_t n) {
  std::string bytes(n, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const off_t size = lseek(fd, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(fd, bytes.data(), n, size - static_cast<off_t>(n)))));
  close(fd);
  return bytes;
}

// A child's peak memory counts from its parent's peak (the address space
// it was started from): the parent's is brought down to what it uses now.
bool ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return static_cast<bool>(clear);
}

// The sanitizers' own memory would be counted too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakBoundKib = 1L << 40;
#else
constexpr long kPeakBoundKib = 48L << 10;
#endif

TEST_F(ProgramTest, OneEndlessLineKeepsMemoryBounded) {
  // A line of 128 MiB (zeros of a sparse file) with its number at the very
  // end, then one of 32 MiB through a pipe: written byte for byte, while
  // the program stays within tens of MiB.
  constexpr off_t kLong = off_t{128} << 20;
  const std::string head = "a,", tail = ",090-1234-5678\r\nb,0801234\n";
  const std::string written_tail =
      ",090-1234-5678,DoCoMo," + sj("関東") + "\r\nb,0801234," + sj("？,？") + "\r\n";
  {
    const int fd = open((dir_ / "sparse.csv").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), 2);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), kLong), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  if (!ResetPeakMemory()) NOMVEX_SKIP("cannot reset the peak memory here");
  long peak = 0;
  EXPECT_EQ(Wait(Start(dir_.path(), {dir_ / "sparse.csv", dir_ / "out.csv"}), &peak), 0);
  EXPECT_LT(peak, kPeakBoundKib) << "KiB";
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out.csv"),
            static_cast<uintmax_t>(kLong) + written_tail.size());
  EXPECT_EQ(Tail(dir_ / "out.csv", written_tail.size() + 4), std::string(4, '\0') + written_tail);
  std::filesystem::remove(dir_ / "sparse.csv");

  constexpr size_t kPiped = size_t{32} << 20;
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const pid_t pid = Start(dir_.path(), {"/dev/stdin", dir_ / "out.csv"}, -1, pipe_ends[0]);
  close(pipe_ends[0]);
  std::string block(1 << 20, '\0');
  bool sent = write(pipe_ends[1], head.data(), head.size()) == 2;
  for (size_t n = 0; n < kPiped && sent; n += block.size())
    sent = write(pipe_ends[1], block.data(), block.size()) == static_cast<ssize_t>(block.size());
  sent = sent && write(pipe_ends[1], tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
  close(pipe_ends[1]);
  EXPECT_TRUE(sent);
  EXPECT_EQ(Wait(pid, &peak), 0);
  EXPECT_LT(peak, kPeakBoundKib) << "KiB";
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out.csv"), head.size() + kPiped + written_tail.size());
  EXPECT_EQ(Tail(dir_ / "out.csv", written_tail.size() + 4), std::string(4, '\0') + written_tail);
}

// Whether the process has a file open that has no name: the annotation it
// is writing.
bool WritesUnnamed(pid_t pid) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec).string().ends_with("(deleted)")) return true;
  return false;
}

TEST_F(ProgramTest, SignalsCleanUpAndExitWith128PlusTheSignal) {
  // A run waiting on a pipe that has sent part of a file: the destination
  // it replaces is left as it was, and nothing else is left behind.  (The
  // part is longer than the 64 KiB in which the encoding is told, after
  // which the annotation is begun.)
  ASSERT_EQ(mkfifo((dir_ / "in.fifo").c_str(), 0600), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    WriteFile(dir_ / "out.csv", "old");
    pid_t pid = Start(dir_.path(), {dir_ / "in.fifo", dir_ / "out.csv"});
    const int fifo = open((dir_ / "in.fifo").c_str(), O_WRONLY);  // the program has it open
    ASSERT_GE(fifo, 0);
    std::string part;
    while (part.size() <= 65536) part += "a,0901234\nb,0801234\n";
    ASSERT_EQ(write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    for (int i = 0; i < 500 && !WritesUnnamed(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WritesUnnamed(pid));
    kill(pid, signal);
    close(fifo);  // were the signal early, the read that follows would end here
    EXPECT_EQ(Wait(pid), 128 + signal) << signal;
    EXPECT_EQ(ReadFile(dir_ / "out.csv"), "old") << signal;
    EXPECT_NE(ReadFile(dir_ / "err.txt").find("stopped"), std::string::npos);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 5);
}

TEST_F(ProgramTest, WritesIntoAPipeUntilItsReaderGoesAway) {
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "x,090-1234-5678\n";
  WriteFile(dir_ / "big.csv", lines);
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  pid_t pid = Start(dir_.path(), {dir_ / "big.csv", "/dev/stdout"}, pipe_ends[1]);
  close(pipe_ends[1]);
  size_t got = 0;
  char block[65536];
  for (ssize_t n; (n = read(pipe_ends[0], block, sizeof block)) > 0;) got += static_cast<size_t>(n);
  close(pipe_ends[0]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(got, 200000 * ("x,090-1234-5678,DoCoMo," + sj("関東") + "\r\n").size());

  // As `nomvex big.csv /dev/stdout | head` does once head has enough.
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  close(pipe_ends[0]);
  pid = Start(dir_.path(), {dir_ / "big.csv", "/dev/stdout"}, pipe_ends[1]);
  close(pipe_ends[1]);
  EXPECT_EQ(Wait(pid), 128 + SIGPIPE);
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "");
}

// The help, the messages and the system's reasons follow the locale, and
// go out in its encoding.  Needs the locales made by scripts/deps.
TEST_F(ProgramTest, MessagesInTheUsersLanguageAndEncoding) {
  std::filesystem::copy(NOMVEX_LOCALE_DIR, dir_ / "locale", std::filesystem::copy_options::recursive);
  auto have = [](const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
    if (l) freelocale(l);
    return l != nullptr;
  };
  auto run = [&](const char* locale, const std::string& args, std::string* out, std::string* err) {
    int status = Run(args, nullptr, std::string("LC_ALL=") + locale + " ");
    *out = ReadFile(dir_ / "out.txt");
    *err = ReadFile(dir_ / "err.txt");
    return status;
  };
  std::string out, err;

  // Not Japanese: English everywhere, the help, the errors and --version's
  // labels alike.
  EXPECT_EQ(run("C", "--help", &out, &err), 0);
  EXPECT_NE(out.find("Usage: nomvex"), std::string::npos) << out;
  EXPECT_EQ(run("C.UTF-8", "missing.csv out.csv", &out, &err), 1);
  EXPECT_EQ(err, "nomvex: missing.csv: cannot open the file (No such file or directory)\n");
  EXPECT_EQ(run("C.UTF-8", "--version", &out, &err), 0);
  EXPECT_NE(out.find("\nData : test 1\nTable : "), std::string::npos) << out;

  if (!have("ja_JP.UTF-8")) NOMVEX_SKIP("no ja_JP.UTF-8 locale (scripts/deps makes it)");
  EXPECT_EQ(run("ja_JP.UTF-8", "--help", &out, &err), 0);
  EXPECT_NE(out.find("使い方: nomvex"), std::string::npos) << out;
  EXPECT_NE(out.find("  -h, --help       この説明を表示する\n"), std::string::npos) << out;
  EXPECT_EQ(run("ja_JP.UTF-8", "missing.csv out.csv", &out, &err), 1);
  EXPECT_EQ(err, "nomvex: missing.csv: ファイルをロードできませんでした。 "
                 "(そのようなファイルやディレクトリはありません)\n");
  EXPECT_EQ(run("ja_JP.UTF-8", "--version", &out, &err), 0);
  EXPECT_NE(out.find("\nデータ : test 1\n番号表 : "), std::string::npos) << out;
  std::filesystem::rename(dir_ / "Nomvex.dat", dir_ / "t.dat");
  EXPECT_EQ(run("ja_JP.UTF-8", "--table none.dat a.csv", &out, &err), kExitNoTable);
  EXPECT_NE(err.find("none.dat: データファイルが存在しないか、内容が異常です。"), std::string::npos) << err;
  std::filesystem::rename(dir_ / "t.dat", dir_ / "Nomvex.dat");
  EXPECT_EQ(run("ja_JP.UTF-8", "--bogus", &out, &err), kExitUsage);
  EXPECT_EQ(err, "nomvex: 不明なオプションです: --bogus\n'nomvex --help' で使い方を表示します。\n");

  if (!have("ja_JP.SJIS")) NOMVEX_SKIP("no ja_JP.SJIS locale (scripts/deps makes it)");
  const std::string name = sj("名簿.csv");  // typed on that terminal: Shift-JIS bytes
  EXPECT_EQ(run("ja_JP.SJIS", "--help", &out, &err), 0);
  EXPECT_NE(out.find(sj("使い方: nomvex")), std::string::npos);
  EXPECT_EQ(run("ja_JP.SJIS", "'" + name + "' out.csv", &out, &err), 1);
  EXPECT_EQ(err, "nomvex: " + name + ": " + sj("ファイルをロードできませんでした。 ") + "(" +
                     sj("そのようなファイルやディレクトリはありません") + ")\n");
}

// The catalogue beside the program only as locale/ja/LC_MESSAGES/nomvex.mo,
// else in the install's share/locale relative to the program: installed in
// /usr/bin, a "locale" beside the program is the C library's locale program.
TEST_F(ProgramTest, WhereTheMessagesAreFound) {
  namespace fs = std::filesystem;
  locale_t ja = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
  if (!ja) NOMVEX_SKIP("no ja_JP.UTF-8 locale (scripts/deps makes it)");
  freelocale(ja);
  fs::create_directories(dir_ / "bin");
  fs::copy_file(dir_ / "nomvex", dir_ / "bin/nomvex");
  const fs::path share_locale = dir_ / "bin/" NOMVEX_SHARE_FROM_BIN "locale";
  const struct {
    const char* what;
    fs::path catalogues;        // where a copy of the built locale/ lies
    bool program_named_locale;  // bin/locale is a program
  } cases[] = {
      {"installed, beside the C library's locale program", share_locale, true},
      {"copied with its catalogue beside it", dir_ / "bin/locale", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "bin/locale");
    fs::remove_all(share_locale);
    fs::create_directories(c.catalogues);
    fs::copy(NOMVEX_LOCALE_DIR, c.catalogues, fs::copy_options::recursive);
    if (c.program_named_locale) WriteFile(dir_ / "bin/locale", "#!/bin/sh\n");
    std::string cmd = "cd '" + dir_.path().string() +
                      "' && LC_ALL=ja_JP.UTF-8 bin/nomvex --help >out.txt 2>err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c.what;
    EXPECT_TRUE(ReadFile(dir_ / "out.txt").starts_with("使い方: nomvex"))
        << c.what << "\n" << ReadFile(dir_ / "out.txt");
  }
}

TEST_F(ProgramTest, DashIsStandardInputAndOutput) {
  const std::string line = "x,090-1234-5678\r\n";
  const std::string annotated = "x,090-1234-5678,DoCoMo," + sj("関東") + "\r\n";
  WriteFile(dir_ / "a.csv", line);
  for (const char* args : {"- < a.csv", "- - < a.csv", "a.csv -", "- b.csv < a.csv && cat b.csv"}) {
    std::filesystem::remove(dir_ / "b.csv");
    ASSERT_EQ(Run(args), 0) << args;
    EXPECT_EQ(ReadFile(dir_ / "out.txt"), annotated) << args;
    EXPECT_EQ(ReadFile(dir_ / "a.csv"), line) << args;  // never in place
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.csv.bak")) << args;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "-")) << args;
  }
  // Into the very file standard input reads: in place, never emptied first.
  ASSERT_EQ(Run("- a.csv < a.csv"), 0);
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), annotated);
  EXPECT_EQ(ReadFile(dir_ / "a.csv.bak"), line);
  std::filesystem::rename(dir_ / "a.csv.bak", dir_ / "a.csv");
  // Standard input that a shell has read a line of: the rest.
  WriteFile(dir_ / "two.csv", "y,0901234\r\n" + line);
  ASSERT_EQ(Run("- ; } < two.csv", nullptr, "{ read -r skipped; "), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), annotated);
  // From a pipe, in UTF-8.
  WriteFile(dir_ / "u8.csv", "\xEF\xBB\xBF名,0901234\n");
  ASSERT_EQ(Run("-", nullptr, "cat u8.csv | "), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "\xEF\xBB\xBF名,0901234,DoCoMo,関東\r\n");
}

TEST_F(ProgramTest, VerboseSummaryAndTheEncodingStatus) {
  WriteFile(dir_ / "a.csv", "h\n0901234\n0909999\n");
  std::string err;
  ASSERT_EQ(Run("a.csv b.csv", &err), 0);
  EXPECT_EQ(err, "");  // nothing on success without -v
  // The encoding, and why: the locale's when there is no non-ASCII text.
  ASSERT_EQ(Run("-v a.csv b.csv", &err, "LC_ALL=C "), 0);
  EXPECT_EQ(err, "nomvex: lines read 3, written 2, not in the table 1; encoding Shift-JIS (there "
                 "is no non-ASCII text, so the fields are in the locale's encoding); delimiter ,\n");
  if (!windows()) {  // Windows programs write code page 932 whatever the locale
    ASSERT_EQ(Run("-v a.csv b.csv", &err, "LC_ALL=C.UTF-8 "), 0);
    EXPECT_NE(err.find("; encoding UTF-8 (there is no non-ASCII text"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(dir_ / "b.csv"), "0901234,DoCoMo,関東\r\n0909999,？,？\r\n");
  }
  WriteFile(dir_ / "late.csv", std::string(100000, 'x') + "\n山,0901234\n");
  ASSERT_EQ(Run("-v late.csv b.csv", &err, "LC_ALL=C "), 0);
  EXPECT_NE(err.find("; encoding UTF-8 (the first non-ASCII text is UTF-8; it starts at byte "
                     "100001)"), std::string::npos) << err;
  // Excel's Unicode text goes through a pipe as it does through a file.
  WriteFile(dir_ / "u16.txt", std::string("\xFF\xFE" "0\0" "9\0" "0\0" "1\0" "2\0" "3\0" "4\0", 16));
  ASSERT_EQ(Run("-v u16.txt c.txt", &err, "LC_ALL=C "), 0);
  EXPECT_NE(err.find("; encoding UTF-16LE (the file starts with its byte-order mark)"),
            std::string::npos) << err;
  const std::string from_file = ReadFile(dir_ / "c.txt");
  EXPECT_EQ(Run("- c.txt", &err, "cat u16.txt | "), 0) << err;
  EXPECT_EQ(ReadFile(dir_ / "c.txt"), from_file);
  // UTF-16 without its mark, in place: refused, the file as it was.
  const std::string bare = std::string("0\0" "9\0" "0\0" "1\0" "2\0" "3\0" "4\0", 14);
  WriteFile(dir_ / "u.csv", bare);
  EXPECT_EQ(Run("-v u.csv", &err), 8);
  EXPECT_NE(err.find("u.csv: UTF-16 without a BOM and UTF-32 are not supported"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ / "u.csv"), bare);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "u.csv.bak"));
  EXPECT_EQ(Run("--column 0 a.csv", &err), kExitUsage);
  EXPECT_NE(err.find("--column"), std::string::npos) << err;
}

// "Open with" from a file manager runs the desktop entry's command: it must
// write nothing by itself (here, with no display, the window cannot open).
TEST_F(ProgramTest, OpenWithWritesNothing) {
  std::string exec;
  for (std::istringstream entry(ReadFile(NOMVEX_DESKTOP_ENTRY)); std::getline(entry, exec);)
    if (exec.starts_with("Exec=")) break;
  ASSERT_TRUE(exec.starts_with("Exec=nomvex ")) << exec;
  std::string args = exec.substr(12);
  for (const char* code : {"%f", "%F"})
    if (auto at = args.find(code); at != std::string::npos) args.replace(at, 2, "a.csv");
  WriteFile(dir_ / "a.csv", "x,090-1234-5678\r\n");
  std::string err;
  EXPECT_EQ(Run(args, &err), kExitNoWindow) << err;
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "x,090-1234-5678\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.csv.bak"));
  EXPECT_EQ(Run("--annotate-dialog a.csv b.csv", &err), kExitUsage);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
}

TEST_F(ProgramTest, HelpAndVersion) {
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(Messages("out.txt").find("Usage: nomvex"), std::string::npos);
  EXPECT_NE(Messages("out.txt").find("number portability"), std::string::npos);
  EXPECT_EQ(Run("--version"), 0);
  EXPECT_EQ(Messages("out.txt"),
            "nomvex " + std::string(kProgramVersion) + "\nData : test 1\nTable : " + Real("Nomvex.dat") +
                "\nKinds : No Data (" + Real("NomvexKinds.dat") + ")\n");
}

// --all-numbers needs the kinds beside the table, and annotates by them.
TEST_F(ProgramTest, AllNumbersByTheKindsBesideTheTable) {
  WriteFile(dir_ / "a.csv", "x,03-1234-5678\r\ny,090-1234-5678\r\n");
  std::string err;
  EXPECT_EQ(Run("--all-numbers a.csv b.csv", &err), 66);
  EXPECT_NE(err.find("NomvexKinds.dat"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
  WriteFile(dir_ / "NomvexKinds.dat", "AVERSION=kinds 2\nAFORMAT=x\nA03/10=" + sj("固定 東京") + "\n");
  EXPECT_EQ(Run("--all-numbers a.csv b.csv"), 0);
  EXPECT_EQ(ReadFile(dir_ / "b.csv"), "x,03-1234-5678," + sj("固定,東京") +
                                          "\r\ny,090-1234-5678,DoCoMo," + sj("関東") + "\r\n");
  EXPECT_EQ(Run("--version"), 0);
  EXPECT_NE(Messages("out.txt").find("Kinds : kinds 2 (" + Real("NomvexKinds.dat") + ")"),
            std::string::npos);
  // Kinds cut short would drop rows without a word: nothing is written.
  std::filesystem::remove(dir_ / "b.csv");
  WriteFile(dir_ / "NomvexKinds.dat", "AVERSION=kinds 2 / 3\nAFORMAT=x\nA03/10=" + sj("固定 東京") + "\n");
  EXPECT_EQ(Run("--all-numbers a.csv b.csv", &err), kExitNoTable);
  EXPECT_NE(err.find("of the 3 entries"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
}

// Beside the program first, then the install's share/nomvex/ relative to
// the program; --table names one for a single run and must load.
TEST_F(ProgramTest, WhereTheTableIsFound) {
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::copy_file(dir_ / "nomvex", dir_ / "bin/nomvex");
  const std::string share = dir_ / "bin/" NOMVEX_DATA_FROM_BIN;
  std::filesystem::create_directories(share);
  WriteFile(share + "Nomvex.dat", "AVERSION=installed\nAHDR=x\nA0901234=au " + sj("全国") + "\n");
  WriteFile(dir_ / "other.dat", "AVERSION=other\nAHDR=x\nA0901234=SoftBank " + sj("全国") + "\n");
  WriteFile(dir_ / "a.csv", "x,0901234\n");

  const struct {
    const char* args;
    std::string table;
    std::string answer;
  } cases[] = {
      {"", Real("Nomvex.dat"), "DoCoMo," + sj("関東")},  // beside wins over the install's
      {"--table other.dat", "other.dat", "SoftBank," + sj("全国")},
      {"--table=other.dat", "other.dat", "SoftBank," + sj("全国")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string(c.args) + " --version"), 0);
    EXPECT_NE(ReadFile(dir_ / "out.txt").find("Table : " + c.table + "\n"), std::string::npos)
        << c.args << ReadFile(dir_ / "out.txt");
    EXPECT_EQ(Run(std::string(c.args) + " a.csv b.csv"), 0);
    EXPECT_EQ(ReadFile(dir_ / "b.csv"), "x,0901234," + c.answer + "\r\n") << c.args;
  }

  // The program of an install, with nothing beside it.
  std::string cmd = "cd '" + dir_.path().string() + "' && bin/nomvex a.csv c.csv 2>err.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(dir_ / "c.csv"), "x,0901234,au," + sj("全国") + "\r\n");
  cmd = "cd '" + dir_.path().string() + "' && bin/nomvex --version >out.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string installed =
      std::filesystem::path(Real("bin/" NOMVEX_DATA_FROM_BIN "Nomvex.dat")).lexically_normal();
  const std::string kinds =
      std::filesystem::path(installed).replace_filename("NomvexKinds.dat").string();
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "nomvex " + std::string(kProgramVersion) + "\nData : installed\nTable : " + installed +
                                            "\nKinds : No Data (" + kinds + ")\n");

  // A named table that does not load stops the run before anything is written.
  std::string err;
  WriteFile(dir_ / "empty.dat", "; nothing\n");
  for (const char* bad : {"missing.dat", "empty.dat", "."}) {
    EXPECT_EQ(Run(std::string("--table ") + bad + " a.csv", &err), kExitNoTable) << bad;
    EXPECT_NE(err.find(std::string(bad) + ": the number table is missing"), std::string::npos)
        << err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.csv.bak"));
  EXPECT_EQ(Run("a.csv --table", &err), kExitUsage);
  EXPECT_NE(err.find("--table needs a file name"), std::string::npos) << err;
}

TEST_F(ProgramTest, ATableThatIsNoRegularFileCountsAsNone) {
  std::string err;
  WriteFile(dir_ / "a.csv", "0901234\n");
  std::filesystem::remove(dir_ / "Nomvex.dat");
  // A FIFO nobody writes to: opening it to read would wait for ever.
  ASSERT_EQ(mkfifo((dir_ / "Nomvex.dat").c_str(), 0600), 0);
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_EQ(Run("--version"), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "nomvex " + std::string(kProgramVersion) + "\nData : No Data\nTable : " +
                                            Real("Nomvex.dat") + "\nKinds : No Data (" +
                                            Real("NomvexKinds.dat") + ")\n");
  EXPECT_EQ(Run("a.csv", &err), kExitNoTable);
  EXPECT_NE(err.find("the number table is missing"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "0901234\n");

  // Endless zeros.  Without the sanitizers, which need the address space,
  // a bound on memory turns a failure into a quick one.
  std::filesystem::remove(dir_ / "Nomvex.dat");
  std::filesystem::create_symlink("/dev/zero", dir_ / "Nomvex.dat");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 2000000; ";
#endif
  EXPECT_EQ(Run("--version", nullptr, limit), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "nomvex " + std::string(kProgramVersion) + "\nData : No Data\nTable : " +
                                            Real("Nomvex.dat") + "\nKinds : No Data (" +
                                            Real("NomvexKinds.dat") + ")\n");
}

TEST_F(ProgramTest, OutputThatIsTheSourceIsRefused) {
  // Appended or not, an output that is the source would be read back as
  // input: stopped before anything is read, as cat does.
  std::string err;
  const std::string original = "x,090-1234-5678\n";
  for (const std::string args : {"a.csv - >>a.csv", "- - <a.csv >>a.csv", "a.csv - 1<>a.csv"}) {
    WriteFile(dir_ / "a.csv", original);
    const std::string cmd = "cd '" + dir_.path().string() + "' && ./nomvex " + args + " 2>err.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 11) << args;
    EXPECT_EQ(ReadFile(dir_ / "a.csv"), original) << args;
    EXPECT_NE(ReadFile(dir_ / "err.txt").find("standard output is the source file"), std::string::npos);
  }
  // Another file as usual.
  EXPECT_EQ(Run("a.csv -", &err), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "x,090-1234-5678,DoCoMo," + sj("関東") + "\r\n");
}

// strace can stop the program at a chosen system call, as a kill -9 or a
// refusing system would; not where tracing is not allowed.  (The leak
// checker of the sanitizer builds cannot run under a tracer.)
bool CanTrace() {
  return std::system("strace -o /dev/null -e trace=none true >/dev/null 2>&1") == 0;
}
constexpr const char* kTraced = "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null ";

TEST_F(ProgramTest, KilledAtAnyInstantLosesNothingAndLeavesNothing) {
  if (!CanTrace()) NOMVEX_SKIP("needs strace");
  namespace fs = std::filesystem;
  const std::string original = "x,090-1234-5678\n";
  const std::string annotated = "x,090-1234-5678,DoCoMo," + sj("関東") + "\r\n";
  struct Case {
    std::string args;    // of the killed run
    std::string inject;  // where it is killed, and what the system refuses
  } cases[] = {
      // In place: before and after the temporary name, the backup and the rename.
      {"a.csv", "-e inject=linkat:signal=SIGKILL"},
      {"a.csv", "-e inject=link:signal=SIGKILL"},
      {"a.csv", "-e inject=rename:signal=SIGKILL"},
      // link() refused (another user's file under fs.protected_hardlinks):
      // the backup is a copy, and the file never lacks its name.
      {"a.csv", "-e inject=link:error=EPERM -e inject=rename:signal=SIGKILL"},
      {"a.csv", "-e inject=access:error=ENOENT -e inject=link:error=EPERM "
                "-e inject=renameat2:signal=SIGKILL"},
      // A file system without unnamed files: the temporary name stands for
      // the whole run.
      {"a.csv", "-e inject=access:error=ENOENT -e inject=rename:signal=SIGKILL"},
      // A new DEST, and an existing one.
      {"a.csv new.csv", "-e inject=linkat:signal=SIGKILL"},
      {"a.csv old.csv", "-e inject=rename:signal=SIGKILL"},
      {"a.csv new.csv", "-e inject=access:error=ENOENT -e inject=rename:signal=SIGKILL"},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().find(".csv") != std::string::npos) fs::remove(e.path());
    WriteFile(dir_ / "a.csv", original);
    WriteFile(dir_ / "old.csv", "earlier\n");
    const std::string cmd = "cd '" + dir_.path().string() + "' && " + kTraced + c.inject +
                            " ./nomvex " + c.args + " 2>err.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << c.inject;
    const std::string label = c.args + " " + c.inject;
    // Every name holds a whole file: the old content or the annotation.
    const std::string now = ReadFile(dir_ / "a.csv");
    EXPECT_TRUE(now == original || now == annotated) << label;
    if (fs::exists(dir_ / "a.csv.bak")) {
      EXPECT_EQ(ReadFile(dir_ / "a.csv.bak"), original) << label;
    }
    EXPECT_EQ(ReadFile(dir_ / "old.csv"), "earlier\n") << label;
    if (fs::exists(dir_ / "new.csv")) {
      EXPECT_EQ(ReadFile(dir_ / "new.csv"), annotated) << label;
    }
    // A later run on the same files removes what the killed one left.
    fs::remove(dir_ / "a.csv.bak");
    EXPECT_EQ(Run(c.args), 0) << label;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_EQ(e.path().filename().string().find(".nomvex-"), std::string::npos)
          << label << ": " << e.path();
  }
}

// The sanitizers need the address space that the limits take away: the
// check is built without them only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ProgramTest, OutOfMemoryAnywhereIsStatusTen) {
  // From too little to start at all up to enough: every limit between ends
  // in a status and a word, never an abort (start-up and the table's load
  // included).
  WriteFile(dir_ / "a.csv", "x,090-1234-5678\n");
  bool out_of_memory = false, done = false;
  for (int kib = 3072; kib <= 24576 && !done; kib += 512) {
    std::string err;
    const int status = Run("a.csv b.csv", &err, "ulimit -v " + std::to_string(kib) + "; ");
    if (status == 127 && err.find("error while loading shared libraries") != std::string::npos)
      continue;  // the system's loader, before the program runs
    EXPECT_TRUE(status == 0 || status == 10) << kib << " KiB: " << status << " " << err;
    if (status == 10) {
      out_of_memory = true;
      EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
      EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
    }
    done = status == 0;
  }
  EXPECT_TRUE(out_of_memory);
  EXPECT_TRUE(done);
}
#endif

TEST_F(ProgramTest, ATableThatCannotBeReadWholeIsSaid) {
  if (!CanTrace()) NOMVEX_SKIP("needs strace");
  std::string err;
  WriteFile(dir_ / "a.csv", "x,090-1234-5678\n");
  // A read error part-way: a failed load, never a table that answers "？".
  std::string table = "AVERSION=test / 1000\nAHDR=x\n";
  for (int i = 0; i < 1000; ++i) table += "A090" + std::to_string(1000 + i) + "=DoCoMo x\n";
  WriteFile(dir_ / "Nomvex.dat", table);
  const std::string fault =
      kTraced + std::string("-P '") + Real("Nomvex.dat") + "' -e inject=read:error=EIO:when=2 ";
  EXPECT_EQ(Run("--table Nomvex.dat a.csv b.csv", &err, fault), kExitNoTable);
  EXPECT_NE(err.find("the number table is missing"), std::string::npos) << err;
  EXPECT_EQ(Run("a.csv b.csv", &err, fault), kExitNoTable);
  EXPECT_NE(err.find("the number table is missing"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
}

TEST_F(ProgramTest, ATableCutShortStopsTheCommandLine) {
  std::string err;
  WriteFile(dir_ / "a.csv", "x,090-1234-5678\n");
  std::string table = "AVERSION=test / 1000\nAHDR=x\n";
  for (int i = 0; i < 1000; ++i) table += "A090" + std::to_string(1000 + i) + "=DoCoMo x\n";
  // Fewer entries than its data version names: said, and nothing written,
  // in place neither.
  table.resize(table.size() / 2);
  table.resize(table.rfind('\n') + 1);
  WriteFile(dir_ / "Nomvex.dat", table);
  EXPECT_EQ(Run("a.csv b.csv", &err), kExitNoTable);
  const std::string held = std::to_string(std::count(table.begin(), table.end(), '\n') - 2);
  EXPECT_NE(err.find("the table holds " + held + " of the 1000 entries"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b.csv"));
  EXPECT_EQ(Run("a.csv", &err), kExitNoTable);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.csv.bak"));
  // --version still tells what was loaded.
  EXPECT_EQ(Run("--version", &err), 0);
}

TEST_F(ProgramTest, AScratchFileThatCannotBeMadeNamesItsFolder) {
  // A line longer than a megabyte from a pipe into a pipe waits in the
  // temporary folder: a missing one is named, not "-".
  std::string err;
  EXPECT_EQ(Run("- -", &err, "head -c 2000000 /dev/zero | TMPDIR=/nonexistent/tmp "), 4);
  EXPECT_NE(err.find("$TMPDIR=/nonexistent/tmp"), std::string::npos) << err;
  EXPECT_EQ(err.find("nomvex: -:"), std::string::npos) << err;
}

#endif  // _WIN32

}  // namespace
}  // namespace nomvex
