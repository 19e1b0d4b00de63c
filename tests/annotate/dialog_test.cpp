/*
 * Tests the annotation dialog's helpers, each called directly with no window. DestinationBeside
 * and StartFolder decide where output goes: a bare destination name lands in the source's folder.
 * HeaderFields reads the first row's field names from a file in any of several encodings.
 * EndMessage builds the closing text from a ConvertReport. ReadDialogChoices and
 * WriteDialogChoices round-trip the user's choices through an ini file in the user's settings
 * folder.
 */
#include "annotate/dialog.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::sj;

// Only a bare name is moved: "/data/in.csv" with "out.csv" gives "/data/out.csv". Any destination
// with a folder or drive, even "./", is kept as given, and an empty one stays empty.
TEST(AnnotationDialog, ABareDestinationGoesBesideTheSource) {
  const struct {
    const char *source, *destination, *written;
  } cases[] = {
      {"/data/in.csv", "out.csv", "/data/out.csv"},
      {"/data/in.csv", "/tmp/out.csv", "/tmp/out.csv"},
      {"/data/in.csv", "./out.csv", "./out.csv"},  // said where: kept
      {"/data/in.csv", "sub/out.csv", "sub/out.csv"},
      {"in.csv", "out.csv", "out.csv"},  // both in the current folder
      {"/data/in.csv", "", ""},          // the converter's message, not a folder
      {"", "out.csv", "out.csv"},
#ifdef _WIN32
      {"C:\\data\\in.csv", "out.csv", "C:\\data\\out.csv"},
      {"C:\\data\\in.csv", "D:out.csv", "D:out.csv"},
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationBeside(c.source, c.destination), c.written) << c.source << " " << c.destination;
  // The folder keeps its trailing separator. A source with no folder, or an empty one, gives "".
  EXPECT_EQ(StartFolder("/data/in.csv"), "/data/");
  EXPECT_EQ(StartFolder("in.csv"), "");
  EXPECT_EQ(StartFolder(""), "");
}

TEST(AnnotationDialog, HeaderFieldsInEveryEncoding) {
  test::TempDir dir;
  // The third name holds a comma, so the CSV cases must quote it and the reader must keep it
  // inside one field.
  const std::vector<std::string> names = {"名前", "Phone 1 - Value", "メモ, その他"};
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cp932", sj("名前,Phone 1 - Value,\"メモ, その他\"\r\n山田,090\r\n")},
      {"utf-8", "名前,Phone 1 - Value,\"メモ, その他\"\n山田,090\n"},
      {"utf-8 bom", "\xEF\xBB\xBF名前,Phone 1 - Value,\"メモ, その他\"\n"},
      {"tabs", sj("名前\tPhone 1 - Value\t\"メモ その他\"\n")},
      {"utf-16", std::string("\xFF\xFE", 2) +
                     [] {
                       // Builds UTF-16LE by hand, writing each code unit low byte first: 'a'
                       // (0x0061) becomes "a\0". Every character here fits in one code unit.
                       std::string out;
                       for (char16_t c : std::u16string(u"名前,Phone 1 - Value,\"メモ, その他\"\r\n"))
                         out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
                       return out;
                     }()},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "h.csv";
    test::WriteFile(path, c.bytes);
    std::vector<std::string> expected = names;
    // The tab-separated case has no comma in its third field, so only that expected name differs.
    if (std::string_view(c.what) == "tabs") expected.back() = "メモ その他";
    EXPECT_EQ(HeaderFields(path, {}), expected) << c.what;
  }
  // A missing file and an empty file both give an empty list rather than failing.
  EXPECT_TRUE(HeaderFields(dir / "missing.csv", {}).empty());
  test::WriteFile(dir / "empty.csv", "");
  EXPECT_TRUE(HeaderFields(dir / "empty.csv", {}).empty());
}

TEST(AnnotationDialog, EndMessageStartsWithTheWordOfTheDone) {
  ConvertReport report;
  report.lines_read = 5;
  report.lines_written = 3;
  report.lines_unknown = 1;
  // Three lines joined by "\n": the done word, the destination, and the read, written and unknown
  // counts in that order.
  EXPECT_EQ(EndMessage(report, "/data/out.csv"),
            "終了しました。\n変換先: /data/out.csv\n読み込んだ行 5、書き込んだ行 3、番号表にない行 1");
}

TEST(AnnotationDialog, ChoicesAreRememberedInTheUsersSettings) {
  test::TempDir dir;
  const std::string path = dir / "config/nomvex/annotate.ini";
  // Nothing written yet: the command line's defaults.
  AnnotationOptions read = ReadDialogChoices(path);
  EXPECT_FALSE(read.records.header || read.records.all || read.normalize || read.all_numbers);
  EXPECT_EQ(ColumnText(read), "");

  for (const char* column : {"Phone 1 - Value", "3", "電話番号", ""}) {
    AnnotationOptions chosen;
    chosen.records.header = true;
    chosen.records.all = true;
    chosen.normalize = true;
    chosen.all_numbers = true;
    // An empty column skips SetColumn, so the column stays at its default and reads back as "".
    if (*column) {
      ASSERT_TRUE(SetColumn(chosen, column));
    }
    // The config folders do not exist yet, so writing must create them.
    ASSERT_TRUE(WriteDialogChoices(path, chosen)) << column;  // the folders made on the way
    read = ReadDialogChoices(path);
    EXPECT_TRUE(read.records.header && read.records.all && read.normalize && read.all_numbers);
    EXPECT_EQ(ColumnText(read), column);
    EXPECT_EQ(read.column, chosen.column);
  }
  EXPECT_TRUE(WriteDialogChoices(path, {}));
  read = ReadDialogChoices(path);
  EXPECT_FALSE(read.records.header || read.records.all || read.normalize || read.all_numbers);
  // A file a person mangled: what can be read is, the rest is the default.
  test::WriteFile(path, "header=1\r\ncolumn=0\ngarbage\nall=yes\n");
  read = ReadDialogChoices(path);
  EXPECT_TRUE(read.records.header);
  EXPECT_FALSE(read.records.all);
  EXPECT_EQ(ColumnText(read), "");
}

TEST(AnnotationDialog, ChoicesLieInTheUsersSettingsFolder) {
  const std::string path = DialogChoicesPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path, platform::UserSettingsDir() + "annotate.ini");
  // The settings file must not sit beside the executable.
  EXPECT_NE(platform::FolderOf(path), platform::ExecutableDir());
}

}  // namespace
}  // namespace nomvex
