// Contact exports as Excel, Google and Outlook write them: records of
// several lines, a header, every row, a column by its name, tabs.  Each
// output is read back as CSV, as a spreadsheet would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "annotate/convert.h"
#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::ReadFile;
using test::sj;
using test::WriteFile;
using Rows = std::vector<std::vector<std::string>>;

// RFC 4180 as a spreadsheet reads it: CR LF or LF ends a record outside
// quotes; inside them every byte is data.
Rows ParseCsv(std::string_view text, char delimiter) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter) {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
    } else {
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "a quote left open";
  if (!field.empty() || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

RecordOptions Records(char delimiter, bool header, bool all, std::string column_name) {
  RecordOptions r;
  r.delimiter = delimiter;
  r.header = header;
  r.all = all;
  r.column_name = std::move(column_name);
  return r;
}

class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    table_.Assign({{"hdr", "v1"},
                   {"hd2", ""},
                   {"0901234", "DoCoMo " + sj("関東")},
                   {"0801234", "IDO " + sj("首都")},
                   {"0701234", "au " + sj("東北")}});
  }
  std::string P(const std::string& name) { return dir_ / name; }

  test::TempDir dir_;
  NumberTable table_;
};

TEST_F(RecordsTest, ContactExportsReadBackAsCsv) {
  const std::string u8bom = "\xEF\xBB\xBF";
  struct Export {
    const char* name;
    std::string file;
    RecordOptions records;
    char delimiter;  // to read the output with
    std::string bom;
    Rows rows;
  } exports[] = {
      {"Excel UTF-8, Alt+Enter in a cell",
       u8bom + "氏名,住所,携帯\r\n山田,\"東京都\n千代田区\",090-1234-5678\r\n鈴木,大阪,\r\n"
               "佐藤,\"\"\"札幌\"\"\n〒060-0001\",080-1234-0000\r\n",
       Records(0, true, true, "携帯"),
       ',',
       u8bom,
       {{"氏名", "住所", "携帯", "事業者名", "地方"},
        {"山田", "東京都\n千代田区", "090-1234-5678", "DoCoMo", "関東"},
        {"鈴木", "大阪", "", "", ""},
        {"佐藤", "\"札幌\"\n〒060-0001", "080-1234-0000", "au", "関東"}}},
      {"Google, several numbers and a formatted address",
       "Name,Given Name,Address 1 - Formatted,Phone 1 - Type,Phone 1 - Value\r\n"
       "Taro,Taro,\"1-1 Chiyoda\nTokyo 100-0001\",Mobile,090-1234-5678 ::: 080-1234-0000\r\n"
       "Hanako,Hanako,,Home,03-1234-5678 ::: 070-1234-0000\r\n"
       "Jiro,Jiro,,Mobile,\r\n",
       Records(0, false, true, "Phone 1 - Value"),
       ',',
       "",
       {{"Name", "Given Name", "Address 1 - Formatted", "Phone 1 - Type", "Phone 1 - Value",
         sj("事業者名"), sj("地方")},
        {"Taro", "Taro", "1-1 Chiyoda\nTokyo 100-0001", "Mobile",
         "090-1234-5678 ::: 080-1234-0000", "DoCoMo", sj("関東")},
        {"Hanako", "Hanako", "", "Home", "03-1234-5678 ::: 070-1234-0000", "", ""},
        {"Jiro", "Jiro", "", "Mobile", "", "", ""}}},
      {"Outlook, every field quoted, notes of several lines",
       "\"First Name\",\"Business Phone\",\"Mobile Phone\",\"Notes\"\r\n"
       "\"Ichiro\",\"0120-000-000\",\"070-1234-5678\",\"call\r\nafter 6, \"\"please\"\"\"\r\n"
       "\"Saburo\",\"03-1234-5678\",\"\",\"\"\r\n",
       Records(0, false, false, "Mobile Phone"),
       ',',
       "",
       {{"First Name", "Business Phone", "Mobile Phone", "Notes", sj("事業者名"), sj("地方")},
        {"Ichiro", "0120-000-000", "070-1234-5678", "call\r\nafter 6, \"please\"", "au",
         sj("東北")}}},
      {"semicolon-separated, as Excel saves where the comma is the decimal mark",
       "Name;Phone;Amount\r\nTaro;090-1234-5678;\"1,5\"\r\nJiro;03-1234-5678;2\r\n",
       Records(0, false, false, "Phone"),
       ';',
       "",
       {{"Name", "Phone", "Amount", sj("事業者名"), sj("地方")},
        {"Taro", "090-1234-5678", "1,5", "DoCoMo", sj("関東")}}},
      {"tab-separated Shift-JIS",
       sj("氏名\t電話\t備考\r\n山田\t090-1234-5678\t\"a\tb\nc\"\r\n鈴木\t03-1234-5678\t\r\n"),
       Records(0, true, false, ""),
       '\t',
       "",
       {{sj("氏名"), sj("電話"), sj("備考"), sj("事業者名"), sj("地方")},
        {sj("山田"), "090-1234-5678", "a\tb\nc", "DoCoMo", sj("関東")}}},
  };
  for (const Export& e : exports) {
    WriteFile(P("in.csv"), e.file);
    for (size_t piece : {size_t{0}, size_t{5}}) {  // one reader, or small pieces on two threads
      ConvertOptions o;
      o.records = e.records;
      o.piece_size = piece;
      o.threads = piece ? 2 : 1;
      ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("out.csv"), o).result, ConvertResult::kDone)
          << e.name;
      const std::string out = ReadFile(P("out.csv"));
      ASSERT_TRUE(out.starts_with(e.bom)) << e.name;
      EXPECT_EQ(ParseCsv(std::string_view(out).substr(e.bom.size()), e.delimiter), e.rows)
          << e.name << ", pieces of " << piece;
    }
  }
}

TEST_F(RecordsTest, TheOptionsAlone) {
  const std::string file = "\"n\",\"p\"\n\"a\",\"0901234\"\n\"b\",\"\"\n";
  struct Case {
    size_t column;
    RecordOptions records;
    std::string out;
  } cases[] = {
      {0, Records(0, false, false, ""), "\"a\",\"0901234\",\"DoCoMo\",\"" + sj("関東") + "\"\r\n"},
      // The header's names in the file's quoting; empty fields likewise.
      {0, Records(0, true, true, ""),
       "\"n\",\"p\",\"" + sj("事業者名") + "\",\"" + sj("地方") + "\"\r\n" +
           "\"a\",\"0901234\",\"DoCoMo\",\"" + sj("関東") + "\"\r\n\"b\",\"\",\"\",\"\"\r\n"},
      // A delimiter chosen: the file's commas are data.
      {2, Records(';', false, true, ""), "\"n\",\"p\";\"\";\"\"\r\n\"a\",\"0901234\";\"\";\"\"\r\n"
                                  "\"b\",\"\";\"\";\"\"\r\n"},
  };
  WriteFile(P("q.csv"), file);
  for (const Case& c : cases) {
    ConvertOptions o;
    o.column = c.column;
    o.records = c.records;
    ASSERT_EQ(ConvertCsvFile(table_, P("q.csv"), P("q.out"), o).result, ConvertResult::kDone);
    EXPECT_EQ(ReadFile(P("q.out")), c.out) << c.column << " " << c.records.delimiter;
  }
}

TEST_F(RecordsTest, AColumnNameNotInTheHeaderWritesNothing) {
  WriteFile(P("g.csv"), "Name,Phone 1 - Value\n a,0901234\n");
  ConvertOptions o;
  o.records.column_name = "Phone 2 - Value";
  EXPECT_EQ(ConvertCsvFile(table_, P("g.csv"), P("g.out"), o).result,
            ConvertResult::kNoSuchColumn);
  EXPECT_FALSE(std::filesystem::exists(test::PathOf(P("g.out"))));
}

TEST_F(RecordsTest, AQuoteOpenPastTheLimitIsAPlainCharacter) {
  // The quote on the first line never closes: its line and the lines within
  // a megabyte of it stay lines, and a record after them is one again.
  std::string file = "a,\"0701234\n";
  size_t lines = 0;
  while (file.size() < (1u << 20) + 4096) {
    file += "b,0901234\n";
    ++lines;
  }
  file += "c,\"x\ny\",0801234\n";
  WriteFile(P("l.csv"), file);
  for (unsigned threads : {1u, 2u}) {
    ConvertOptions o;
    o.threads = threads;
    o.piece_size = threads == 1 ? size_t{1} << 40 : 100000;
    const ConvertReport r = ConvertCsvFile(table_, P("l.csv"), P("l.out"), o);
    ASSERT_EQ(r.result, ConvertResult::kDone);
    EXPECT_EQ(r.lines_written, lines + 2);
    const std::string out = ReadFile(P("l.out"));
    EXPECT_TRUE(out.starts_with("a,\"0701234,au," + sj("東北") + "\r\n")) << threads;
    EXPECT_TRUE(out.ends_with("c,\"x\ny\",0801234,au," + sj("関東") + "\r\n")) << threads;
  }
}

}  // namespace
// A CR inside a quoted cell is data, in place too and wherever it stands:
// in the file's head or past it in a file read in pieces.  A file whose
// records end in a lone CR (old Mac Excel) is read record by record.
// Record ends are written CR LF.  A 0x1A is data but for the old
// end-of-file mark at the very end.
TEST_F(RecordsTest, CarriageReturnsAreData) {
  const std::string db = "DoCoMo,関東";
  // More than a piece of lines without a number, and without a lone CR in
  // the head that is looked at before reading.
  std::string filler;
  while (filler.size() < (1200u << 10)) filler += "no number on this line, none\r\n";
  struct Case {
    const char* name;
    std::string file, output;
  } cases[] = {
      {"a CR in a quoted cell past the head of a large file",
       "n,m\r\n" + filler + "x,\"line1\rline2\",090-1234-5678\r\ny\r,0901234\r\n",
       "x,\"line1\rline2\",090-1234-5678," + db + "\r\ny,0901234," + db + "\r\n"},
      {"a CR in a quoted cell at the start of a large file",
       "x,\"line1\rline2\",090-1234-5678\r\n" + filler + "y,0901234\r\n",
       "x,\"line1\rline2\",090-1234-5678," + db + "\r\ny,0901234," + db + "\r\n"},
      {"CR LF", "n,m\r\nx,0901234\r\n", "x,0901234," + db + "\r\n"},
      {"LF", "n,m\nx,0901234\n", "x,0901234," + db + "\r\n"},
      {"the end-of-file mark", "x,0901234\x1A\r\n", "x,0901234," + db + "\r\n"},
      {"a 0x1A in the middle", "x,\x1A" "0901234\r\ny,0901234\x1A\r\nz",
       "x,\x1A" "0901234," + db + "\r\ny,0901234\x1A," + db + "\r\n"},
      {"a CR in a quoted header cell", "\"a\rb\",c\r\nx,090-1234-5678\r\n",
       "x,090-1234-5678,\"DoCoMo\",\"関東\"\r\n"},  // quoted mode
      {"a CR in a quoted cell", "n,m\nx,\"line1\rline2\",090-1234-5678\n",
       "x,\"line1\rline2\",090-1234-5678," + db + "\r\n"},
      {"CR LF and a lone CR in one cell", "x,\"1\r\n2\r3\",0901234\r\n",
       "x,\"1\r\n2\r3\",0901234," + db + "\r\n"},
      {"a stray CR outside quotes goes", "x,09\r01234\r\ny\r,0901234\r\n",
       "x,0901234," + db + "\r\ny,0901234," + db + "\r\n"},
      {"records ended by CR alone", "name,tel\rx,090-1234-5678\ry,\"a\rb\",0901234\r",
       "x,090-1234-5678," + db + "\r\ny,\"a\rb\",0901234," + db + "\r\n"},
      {"the last CR-ended record without its CR", "x,0901234\ry,0901234",
       "x,0901234," + db + "\r\ny,0901234," + db + "\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 8}) {
      WriteFile(P("in.csv"), c.file);
      ConvertOptions o;
      o.encoding = TextEncoding::kCp932;
      o.piece_size = piece;
      ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("out.csv"), o).result, ConvertResult::kDone);
      EXPECT_EQ(ReadFile(P("out.csv")), sj(c.output)) << c.name << ", pieces of " << piece;
      std::filesystem::remove(P("in.csv.bak"));
      ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("in.csv"), o).result, ConvertResult::kDone);
      EXPECT_EQ(ReadFile(P("in.csv")), sj(c.output)) << c.name << " in place";
      EXPECT_EQ(ReadFile(P("in.csv.bak")), c.file) << c.name;
      std::filesystem::remove(P("in.csv.bak"));
    }
  }
}

// One reader of the whole data (a pipe, a small file) tells the end-of-file
// mark only where the data ends, however its blocks fall: bytes held back at
// one block's end are data once more comes, in a line too long to hold too.
// A quote that never closes is a plain character, and the CRs after it are
// told from the data's start: the header's line leaving it open must not
// change the lines after it.
TEST_F(RecordsTest, AQuoteTheHeaderLeavesOpenKeepsTheCrsAfterIt) {
  const std::string file = "x,\"q\ny,0901234\rW\n";
  const std::string tail = sj("y,0901234\rW,DoCoMo,関東\r\n");
  for (bool header : {false, true}) {
    WriteFile(P("in.csv"), file);
    ConvertOptions o;
    o.encoding = TextEncoding::kCp932;
    o.records.header = header;
    ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("out.csv"), o).result, ConvertResult::kDone);
    const std::string out = ReadFile(P("out.csv"));
    EXPECT_TRUE(out.ends_with(tail)) << "header " << header << ": " << out;
  }
}

TEST_F(RecordsTest, TheEndOfFileMarkWhereverTheBlocksFall) {
  const std::string db = sj(",DoCoMo,関東\r\n");
  std::string filler;
  while (filler.size() < (1u << 20) - 72) filler += "no number on this line, none\r\n";
  const std::string long_line = "x,0901234," + std::string(9000, 'y');
  struct Case {
    std::string file, output;
  } cases[] = {
      {"x,0901234\x1A", "x,0901234" + db},
      {"x,0901234\r\n\x1A\r\n", "x,0901234" + db},
      {"x,0901234\r\n\x1A\r\ny,0901234\r\n", "x,0901234" + db + "y,0901234" + db},
      {long_line + "\x1A\r\n", long_line + db},
      {long_line + "\x1A\r\n" + long_line + "\r\n", long_line + "\x1A" + db + long_line + db},
  };
  for (const Case& c : cases) {
    // The mark before, at and after the edge of the reader's first block.
    for (size_t shift : {0, 1, 9, 40, 63, 100}) {
      const std::string file = filler + std::string(shift, 'z') + "\r\n" + c.file;
      WriteFile(P("in.csv"), file);
      ConvertOptions o;
      o.encoding = TextEncoding::kCp932;
      o.piece_size = size_t{1} << 30;  // one reader
      o.line_limit = 4096;
      ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("out.csv"), o).result, ConvertResult::kDone);
      EXPECT_TRUE(ReadFile(P("out.csv")) == c.output) << shift << " " << c.output.substr(0, 20);
    }
  }
}

// --column follows the quote rule of the rest: a quote that never closes
// is a plain character, and its record is annotated as without --column.
TEST_F(RecordsTest, AColumnAfterAQuoteThatNeverClosesIsFound) {
  WriteFile(P("in.csv"), "n,t,u\nx,\"a,090-1234-5678\ny,b,080-1234-5678\n");
  const std::string want = "x,\"a,090-1234-5678,DoCoMo," + sj("関東") + "\r\ny,b,080-1234-5678,au," +
                           sj("関東") + "\r\n";
  ConvertOptions o;
  o.encoding = TextEncoding::kCp932;
  ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("plain.csv"), o).result, ConvertResult::kDone);
  o.column = 3;
  ASSERT_EQ(ConvertCsvFile(table_, P("in.csv"), P("column.csv"), o).result, ConvertResult::kDone);
  EXPECT_EQ(ReadFile(P("plain.csv")), want);
  EXPECT_EQ(ReadFile(P("column.csv")), want);
}

}  // namespace nomvex
