// --all-numbers on a small table of kinds made for the test: which run of a
// line is its number, and what is written for it.
#include "annotate/kinds.h"

#include <gtest/gtest.h>

#include <random>

#include "annotate/convert.h"
#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::ReadFile;
using test::sj;
using test::WriteFile;

class AllNumbersTest : public ::testing::Test {
 protected:
  AllNumbersTest() {
    table_.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo " + sj("関東")}});
    // Key byte "A" stores a line as it is.
    WriteFile(dir_ / "kinds.dat", sj("AVERSION=test kinds\nAFORMAT=x\n"
                                     "A03/10=固定 東京\nA0355/10=固定 別区\n"
                                     "A0123/10=固定 ？\nA01232/10=固定 千歳\n"
                                     "A0120/10=着信課金 全国\nA0800/11=着信課金 全国\n"
                                     "A050/11=IP電話 全国\n"));
    EXPECT_EQ(kinds_.Load(dir_ / "kinds.dat"), 0);
  }
  // The annotation of `text` under --all-numbers and `o`.
  std::string Annotate(const std::string& text, ConvertOptions o = {}) {
    WriteFile(dir_ / "in.csv", text);
    o.kinds = &kinds_;
    EXPECT_EQ(ConvertCsvFile(table_, dir_ / "in.csv", dir_ / "out.csv", o).result,
              ConvertResult::kDone);
    return ReadFile(dir_ / "out.csv");
  }

  test::TempDir dir_;
  NumberTable table_;
  NumberKinds kinds_;
};

TEST_F(AllNumbersTest, TheFirstNumberOfAnyKindDecides) {
  struct Case {
    std::string line, fields;  // fields empty: the line is left out
  } cases[] = {
      {"a,03-1234-5678", ",固定,東京"},
      {"a,0355-34-5678", ",固定,別区"},        // the longest prefix
      {"a,01232-3-4567", ",固定,千歳"},        // a 4-digit area code
      {"a,0123-19-4567", ",固定,？"},          // fixed, but no area upstream
      {"a,0120-123-456", ",着信課金,全国"},
      {"a,0800-123-4567", ",着信課金,全国"},  // not an unknown mobile
      {"a,\"050\"-1234-5678", ",IP電話,全国"},
      {"a,090-1234-5678", ",DoCoMo,関東"},    // mobiles as ever
      {"a,090-9999-0000", ",？,？"},
      {"a,090-0614-1408", ",？,？"},          // an unknown mobile, as without
      {"a,0901234", ",DoCoMo,関東"},          // seven digits still do
      {"a,03-1234-567", ""},                  // a wrong length
      {"a,0800-123-456", ""},                 // 0800 is no mobile block
      {"a,0000-00-00", ""},                   // dates are no number
      {"a,(03)1234-5678", ""},                // brackets need --normalize
      {"3-1234-5678", ""},
      {"0000-00-00,03-1234-5678,090-1234-5678", ",固定,東京"},
      {"03-1234-5678,090-1234-5678", ",固定,東京"},
      {"090-1234-5678,03-1234-5678", ",DoCoMo,関東"},
      {"12,03-1234-5678", ",固定,東京"},
      {"x" + std::string(70, '-') + "0355345678", ",固定,別区"},  // past one window
      {"a,+81 3-1234-5678", ",固定,東京"},  // "+81" and the number without its 0
      {"a,+81 (0)120-123-456", ",着信課金,全国"},
      {"a,+81 90-1234-5678", ",DoCoMo,関東"},
      {"+81 3-1234-567,+81 50 1234 5678", ",IP電話,全国"},
      {"〒090-8501 北見市,03-1234-5678", ",固定,東京"},  // a postal code is no number
  };
  for (const Case& c : cases) {
    const std::string out = Annotate(sj(c.line) + "\r\n");
    EXPECT_EQ(out, c.fields.empty() ? "" : sj(c.line + c.fields) + "\r\n") << c.line;
  }
}

TEST_F(AllNumbersTest, NormalizedFormsAndAColumn) {
  ConvertOptions normalize;
  normalize.normalize = true;
  EXPECT_EQ(Annotate(sj("a,(03)1234-5678\n"), normalize), sj("a,(03)1234-5678,固定,東京\r\n"));
  EXPECT_EQ(Annotate(sj("a,+81 3 1234 5678\n"), normalize), sj("a,+81 3 1234 5678,固定,東京\r\n"));
  EXPECT_EQ(Annotate(sj("a,０１２０－１２３－４５６\n"), normalize),
            sj("a,０１２０－１２３－４５６,着信課金,全国\r\n"));
  EXPECT_EQ(Annotate(sj("2024.01.05 090 1234 5678\n"), normalize),
            sj("2024.01.05 090 1234 5678,DoCoMo,関東\r\n"));
  EXPECT_EQ(Annotate(sj("a,03 1234 567\n"), normalize), "");
  ConvertOptions column;
  column.column = 2;
  EXPECT_EQ(Annotate(sj("03-1234-5678,050-1234-5678\n"), column),
            sj("03-1234-5678,050-1234-5678,IP電話,全国\r\n"));
}

// Contact exports: a column by the header's name in a tab-separated file,
// " ::: " joining numbers, a record of two lines, and every row kept.
TEST_F(AllNumbersTest, WithTheRecordOptions) {
  ConvertOptions o;
  o.records.column_name = "Phone";
  o.records.all = true;
  EXPECT_EQ(Annotate(sj("Name\tPhone\tNote\n"
                        "a\t03-1234-5678 ::: 090-1234-5678\t\"x\n03-9999-9999\"\n"
                        "b\t\tnone\n"
                        "c\t0120-123-456\t\n"),
                     o),
            sj("Name\tPhone\tNote\t事業者名\t地方\r\n"
               "a\t03-1234-5678 ::: 090-1234-5678\t\"x\n03-9999-9999\"\t固定\t東京\r\n"
               "b\t\tnone\t\t\r\n"
               "c\t0120-123-456\t\t着信課金\t全国\r\n"));
}

TEST_F(AllNumbersTest, QuotedAndUtf8SourcesGetTheirOwnFields) {
  EXPECT_EQ(Annotate(sj("\"a\",\"03-1234-5678\"\n")),
            sj("\"a\",\"03-1234-5678\",\"固定\",\"東京\"\r\n"));
  EXPECT_EQ(Annotate("\xEF\xBB\xBF名前,03-1234-5678\n"),
            "\xEF\xBB\xBF名前,03-1234-5678,固定,東京\r\n");
}

// Lines found by masks a window at a time, and line by line near the end of
// the data or past a window, give what FindAnyNumber gives each record alone,
// in the whole line and in a column; in pieces on two threads too.
TEST_F(AllNumbersTest, MasksAgreeWithTheLineByLineRule) {
  for (size_t column : {0, 2}) {
    SCOPED_TRACE(column);
    std::mt19937 rng(19);
    const std::string bytes[] = {"0",    "3",    "1",   "5", "9",  "03", "0120", "050", "0901",
                                 "1234", "5678", "567", "-", "\"", ",",  " ",    "x",
                                 "+81",  "+",    sj("〒")};
    std::string text, expected;
    size_t of_kinds = 0;
    NumberRule rule;
    rule.column = column;
    rule.kinds = &kinds_;
    for (int i = 0; i < 3000; ++i) {
      std::string line;
      const size_t length = rng() % 80;
      while (line.size() < length) line += bytes[rng() % std::size(bytes)];
      text += line + (rng() % 3 ? "\n" : "\r\n");
    }
    // A quote that opens a field may close it lines later: one record.
    test::ForEachRecord(text, ',', size_t{1} << 20, [&](std::string_view record) {
      if (record.ends_with('\n')) record.remove_suffix(1);
      if (record.ends_with('\r')) record.remove_suffix(1);
      annotation::AnyNumber found;
      if (!annotation::FindAnyNumber(record, rule, found)) return;
      of_kinds += found.kind != NumberKinds::kNone;
      const LookupResult r = found.kind == NumberKinds::kNone
                                 ? table_.LookupNumber({found.first7, 7})
                                 : kinds_.Answer(found.kind);
      expected.append(record) += "," + std::string(r.Carrier) + "," + std::string(r.Region) + "\r\n";
    });
    EXPECT_GT(of_kinds, 20u);
    ConvertOptions o;
    o.column = column;
    EXPECT_EQ(Annotate(text, o), expected);
    o.piece_size = 4096;
    o.threads = 2;
    EXPECT_EQ(Annotate(text, o), expected);
  }
}

TEST(NumberKinds, AMissingOrEmptyFileIsNotLoaded) {
  test::TempDir dir;
  NumberKinds kinds;
  EXPECT_NE(kinds.Load(dir / "none.dat"), 0);
  EXPECT_FALSE(kinds.loaded());
  WriteFile(dir / "empty.dat", "");
  EXPECT_EQ(kinds.Load(dir / "empty.dat"), 0);
  EXPECT_FALSE(kinds.loaded());
  EXPECT_EQ(NumberKinds::PathBeside("/x/y/Nomvex.dat"), "/x/y/NomvexKinds.dat");
}

}  // namespace
}  // namespace nomvex
