// What an annotation does to files that are already there: an existing
// destination, a second run on the same file, a source that changes, and
// the temporary names of the replacement.
#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "annotate/convert.h"
#include "platform/files.h"
#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::sj;
using test::WriteFile;

#ifdef _WIN32
int Pid() { return _getpid(); }
#else
int Pid() { return getpid(); }
#endif

ssize_t DiskFull(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

class EdgesTest : public ::testing::Test {
 protected:
  EdgesTest() {
    table_.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo " + sj("関東")}});
    WriteFile(dir_ / "a.csv", "x,0901234\n");
  }
  ConvertReport Run(const std::string& src, const std::string& dst, ConvertOptions o = {}) {
    return ConvertCsvFile(table_, dir_ / src, dir_ / dst, o);
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string annotated_ = "x,0901234,DoCoMo," + sj("関東") + "\r\n";
  test::TempDir dir_;
  NumberTable table_;
};

TEST_F(EdgesTest, AnExistingDestinationIsReplacedOnlyWhenWhole) {
  std::atomic<int> stop{-1};  // stopped by the user
  struct Case {
    const char* what;
    ConvertOptions options;
    ConvertResult result;
  } cases[] = {
      {"done", {}, ConvertResult::kDone},
      {"disk full", [] { ConvertOptions o; o.write_fn = DiskFull; return o; }(), ConvertResult::kWriteFailed},
      {"stopped", [&] { ConvertOptions o; o.stop = &stop; return o; }(), ConvertResult::kStopped},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "out.csv", "earlier result\n");
#ifndef _WIN32
    ASSERT_EQ(chmod((dir_ / "out.csv").c_str(), 0640), 0);
#endif
    EXPECT_EQ(Run("a.csv", "out.csv", c.options).result, c.result) << c.what;
    EXPECT_EQ(ReadFile(dir_ / "out.csv"), c.result == ConvertResult::kDone ? annotated_ : "earlier result\n")
        << c.what;
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat((dir_ / "out.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
#endif
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.csv", "out.csv"})) << c.what;
  }
#ifndef _WIN32
  // A link's target is replaced, and the link stays a link.
  fs::create_directory(dir_ / "real");
  WriteFile(dir_ / "real/out.csv", "earlier result\n");
  fs::create_symlink("real/out.csv", dir_ / "link.csv");
  EXPECT_EQ(Run("a.csv", "link.csv").result, ConvertResult::kDone);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(ReadFile(dir_ / "real/out.csv"), annotated_);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);
  // A file with no folder to write beside (deleted, yet open and named by
  // /proc/self/fd) is written as it comes, as before.
  WriteFile(dir_ / "gone.csv", "earlier result\n");
  const int fd = open((dir_ / "gone.csv").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  fs::remove(dir_ / "gone.csv");
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(ConvertCsvFile(table_, dir_ / "a.csv", name).result, ConvertResult::kDone);
  EXPECT_EQ(ReadFile(name), annotated_);
  close(fd);
#endif
}

TEST_F(EdgesTest, ASecondRunOnTheSameFileStops) {
  // Another run holds the lock: one in place on the file, or one writing it.
  WriteFile(dir_ / "out.csv", "earlier result\n");
  struct Case {
    std::string held, source, destination;
  } cases[] = {{"a.csv", "a.csv", "a.csv"}, {"out.csv", "a.csv", "out.csv"}};
  for (const Case& c : cases) {
    platform::RunLock other;
    ASSERT_EQ(other.TakeName(dir_ / c.held), 0);
    const ConvertReport report = Run(c.source, c.destination);
    EXPECT_EQ(report.result, ConvertResult::kBusy) << c.held;
    EXPECT_EQ(report.path, dir_ / c.held);
  }
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "x,0901234\n");
  EXPECT_EQ(ReadFile(dir_ / "out.csv"), "earlier result\n");
  EXPECT_FALSE(fs::exists(dir_ / "a.csv.bak"));
  // Once it is given back, the run goes ahead.
  EXPECT_EQ(Run("a.csv", "a.csv").result, ConvertResult::kDone);
}

TEST_F(EdgesTest, ASourceThatChangesWhileReadFailsAndStaysAsItWas) {
  // Another program appends to the source while it is annotated.
  for (const std::string dest : {"a.csv", "out.csv"}) {
    WriteFile(dir_ / "a.csv", "x,0901234\n");
    ConvertOptions o;
    bool appended = false;
    o.progress = [&](uint64_t, uint64_t) {
      if (appended) return;
      appended = true;
      std::ofstream(test::PathOf(dir_ / "a.csv"), std::ios::app | std::ios::binary) << "y,0901234\n";
    };
    const ConvertReport report = Run("a.csv", dest, o);
    EXPECT_EQ(report.result, ConvertResult::kReadFailed) << dest;
    EXPECT_TRUE(report.source_changed) << dest;
    EXPECT_NE(ConvertDetails(report).find("変更されました"), std::string::npos);
    EXPECT_EQ(ReadFile(dir_ / "a.csv"), "x,0901234\ny,0901234\n") << dest;
    EXPECT_EQ(Names(), std::vector<std::string>{"a.csv"}) << dest;
  }
}

TEST_F(EdgesTest, TemporaryNamesAreToldAndLeftoversRemoved) {
  // Names of this process taken by someone else: the failure names the
  // temporary, not a backup that does not exist.
  for (int n = 0; n < 100; ++n)
    WriteFile(dir_ / ("a.csv.nomvex-" + std::to_string(Pid()) + "-" + std::to_string(n)), "");
  const ConvertReport report = Run("a.csv", "a.csv");
  EXPECT_EQ(report.result, ConvertResult::kDestCreate);
  EXPECT_EQ(report.path, dir_ / ("a.csv.nomvex-" + std::to_string(Pid()) + "-99"));
  EXPECT_EQ(report.error, EEXIST);
  EXPECT_FALSE(fs::exists(dir_ / "a.csv.bak"));
  EXPECT_EQ(ReadFile(dir_ / "a.csv"), "x,0901234\n");
  for (int n = 0; n < 100; ++n)
    fs::remove(dir_ / ("a.csv.nomvex-" + std::to_string(Pid()) + "-" + std::to_string(n)));
#ifndef _WIN32
  // Left by a process that has ended: removed by the next run.  Names that
  // are not of that form stay.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string left = "a.csv.nomvex-" + std::to_string(child) + "-0";
  WriteFile(dir_ / left, "partial");
  WriteFile(dir_ / "a.csv.nomvex-x", "mine");
  EXPECT_EQ(Run("a.csv", "out.csv").result, ConvertResult::kDone);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.csv", "a.csv.nomvex-x", "out.csv"}));
#endif
}

}  // namespace
}  // namespace nomvex
