// Looking for the number in a chosen column, and in the forms that
// normalisation accepts.
#include "annotate/number_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "annotate/convert.h"
#include "annotate/normalize.h"
#include "platform/codepage.h"
#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::ReadFile;
using test::sj;
using test::WriteFile;

TEST(CsvField, Cases) {
  struct Case {
    std::string line;
    size_t column;
    bool found;
    std::string field;
  } cases[] = {
      {"a,b,c", 1, true, "a"},
      {"a,b,c", 3, true, "c"},
      {"a,b,c", 4, false, ""},
      {"a,,c", 2, true, ""},
      {"", 1, true, ""},
      {"\"x,y\",090", 2, true, "090"},             // a comma in quotes parts nothing
      {"\"say \"\"hi, there\"\"\",z", 2, true, "z"},  // doubled quotes inside quotes
      {sj("表,090"), 2, true, "090"},              // trail bytes are never commas
      {"ab\"c,090", 2, true, "090"},               // a quote inside a field is plain
      {"a,x\"\"y,\"1,2\",z", 4, true, "z"},
      // Long records: a field far in, past stretches without quotes.
      {std::string(40, ',') + "090" + std::string(30, ','), 41, true, "090"},
      {"a,b" + std::string(20, 'x') + ",\"p,q\"" + std::string(17, ',') + "090", 20, true, "090"},
  };
  for (const Case& c : cases) {
    std::string_view field;
    ASSERT_EQ(CsvField(c.line, c.column, field), c.found) << c.line << " " << c.column;
    if (c.found) {
      EXPECT_EQ(field, c.field) << c.line << " " << c.column;
    }
  }
}

TEST(CsvField, AgreesWithAReadingByteByByte) {
  // Random records of delimiters, quotes and text, long enough for the
  // blocks that are read 64 and 16 bytes at a time, in every column.  Some
  // have quotes only now and then, so that whole blocks go without one and
  // a quote may first come in any block.
  std::mt19937 rng(8);
  const char alphabet[] = ",,,;\"ab";
  for (int round = 0; round < 6000; ++round) {
    std::string line(rng() % (round % 3 ? 90 : 300), ' ');
    const unsigned quote_odds = round % 4 ? 7 : 150;
    for (char& c : line)
      c = rng() % quote_odds == 0 ? '"' : alphabet[rng() % (sizeof alphabet - 1)];
    const char delimiter = round % 2 ? ',' : ';';
    // Fields by RFC 4180: a quote opens one only at its start; one that
    // never closes is a plain character, and the line is read again so.
    std::vector<std::string_view> fields;
    std::set<size_t> plain;
    for (bool again = true; again;) {
      fields.clear();
      size_t start = 0, opened = 0;
      bool quoted = false, closed = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (quoted) {
          if (line[i] == '"') quoted = false, closed = true;
        } else if (line[i] == delimiter) {
          fields.push_back(std::string_view(line).substr(start, i - start));
          start = i + 1;
          closed = false;
        } else if (line[i] == '"' && i == start && !plain.count(i)) {
          quoted = true;
          opened = i;
        } else if (line[i] == '"' && closed && line[i - 1] == '"') {
          quoted = true;
        } else {
          closed = false;
        }
      }
      fields.push_back(std::string_view(line).substr(start));
      again = quoted;
      if (quoted) plain.insert(opened);
    }
    for (size_t column = 1; column <= fields.size() + 1; ++column) {
      std::string_view field;
      const bool found = CsvField(line, column, field, delimiter);
      ASSERT_EQ(found, column <= fields.size()) << line << " " << column;
      if (found) {
        ASSERT_EQ(field, fields[column - 1]) << line << " " << column;
      }
    }
  }
}

TEST(FindNumber, ColumnAndNormalize) {
  struct Case {
    std::string line;
    NumberRule rule;
    std::string first7;  // empty: none
  } cases[] = {
      // A postal code before the phone field: the mobile number decides.
      {"080-2471,090-1234-5678", {}, "0901234"},
      {"080-2471,090 1234 5678", {0, true}, "0901234"},
      {"050 1234 5678,090 1234 5678", {0, true}, "0901234"},
      {"2024.08.05 090 1234 5678", {0, true}, "0901234"},
      {"080-2471,090-123-4567", {0, true}, "0802471"},  // no mobile: the first
      {"080-2471,090-1234-5678", {2}, "0901234"},
      {"080-2471,090-1234-5678", {1}, "0802471"},
      {"080-2471,x", {2}, ""},
      {"080-2471", {2}, ""},  // too few fields
      {"\"a\",\"090-1234-5678\"", {2}, "0901234"},
      // A quote that never closes is a plain character: the fields go on.
      {"x,\"a,090-1234-5678", {3}, "0901234"},
      {"x,\"a,\"\"b,090-1234-5678", {4}, "0901234"},
      {"a,090 1234 5678", {2}, ""},
      {"a,090 1234 5678", {2, true}, "0901234"},
      {"+81 90-1234-5678,0801234", {1, true}, "0901234"},
  };
  for (const Case& c : cases) {
    char first7[7];
    const bool found = FindNumber(c.line, c.rule, first7);
    ASSERT_EQ(found, !c.first7.empty()) << c.line << " column " << c.rule.column;
    if (found) {
      EXPECT_EQ(std::string(first7, 7), c.first7) << c.line;
    }
  }
}

TEST(FindNumber, ExportShapedLines) {
  // Written in UTF-8; each is tried as Shift-JIS too, with and without
  // --normalize.  The first 7 digits found, or empty for none.
  struct Case {
    std::string line;
    std::string plain, normalized;
  } cases[] = {
      // "+81" and the number without its 0, in the usual ways.
      {"+81 90-1234-5678", "0901234", "0901234"},
      {"+81-90-1234-5678", "0901234", "0901234"},
      {"+819012345678", "0901234", "0901234"},
      {"+81 (0)90-1234-5678", "0901234", "0901234"},
      {"+81 90 1234 5678", "0901234", "0901234"},
      {"+81 090-1234-5678", "0901234", "0901234"},  // the 0 kept by mistake
      {"\"+81 80-1111-2222\"", "0801111", "0801111"},
      {"+81 3-1234-5678", "", ""},  // a landline
      {"+81 90 1234", "", ""},
      {"+44 7911 123456", "", ""},
      {"+81 3 080-1111-2222", "0801111", "0801111"},  // not "03080..."
      {"080-1111-2222,+81 90-1234-5678", "0801111", "0801111"},  // the first decides
      // Google's export: the values of a field joined by " ::: ".
      {"山田 太郎,太郎,,山田,,,,,,,,,,,,,,,,,,,,,* myContacts,Home,+81 3-1234-5678,"
       "Mobile,+81 90-1234-5678 ::: +81 80-1111-2222",
       "0901234", "0901234"},
      {"佐藤 花子,花子,,佐藤,,,,,,,,,,,,,,,,,,,,,* myContacts,Mobile,+81 70-2345-6789,,",
       "0702345", "0702345"},
      // Postal codes, also Hokkaido's that look like numbers, as Outlook's
      // address fields hold them.
      {"\"太郎\",\"山田\",\"〒090-8501 北海道北見市北1条西1丁目\",\"\",\"090-1234-5678\"",
       "0901234", "0901234"},
      {"\"〒060-0001 札幌市\",\"011-222-3333\",\"080-1111-2222\"", "0801111", "0801111"},
      {"〒 090-8501,080-1111-2222", "0801111", "0801111"},
      {"〒0908501", "", ""},
      // One ideographic space after the mark, as address fields are typed.
      {"〒　090-8501,050-1234-5678", "0501234", "0501234"},
      {"〒　0908501", "", ""},
      {"〒 090-8501 x 050-1234-5678", "0501234", "0501234"},
      {"〒　　090-8501", "0908501", "0908501"},  // two spaces: no mark
      {"〒０９０－８５０１　０８０－１１１１－２２２２", "", "0801111"},
      {"北見 090-8501", "0908501", "0908501"},  // no mark: the rule's 7 digits
      // Zero-padded counts before the number.
      {"00012345,山田,090-1234-5678", "0901234", "0901234"},
      {"0000000123", "", ""},
      // Dates before the number: the README's example, and others.
      {"2024.01.05 090 1234 5678", "", "0901234"},
      {"2024.01.05 090-1234-5678", "0901234", "0901234"},
      {"2024 01 05 090 1234 5678", "", "0901234"},
      {"05.01 090.1234.5678", "", "0901234"},
  };
  for (const Case& c : cases) {
    for (bool utf8 : {true, false}) {
      const std::string line = utf8 ? c.line : sj(c.line);
      for (bool normalize : {false, true}) {
        const std::string& want = normalize ? c.normalized : c.plain;
        char first7[7];
        const bool found = FindNumber(line, {0, normalize, utf8}, first7);
        ASSERT_EQ(found, !want.empty()) << c.line << (utf8 ? " in UTF-8" : " in Shift-JIS")
                                        << (normalize ? ", normalized" : "");
        if (found) {
          EXPECT_EQ(std::string(first7, 7), want) << c.line;
        }
      }
    }
  }
}

TEST(FindNormalizedRun, FormsInBothEncodings) {
  // Written in UTF-8; each is tried as Shift-JIS too.
  struct Case {
    std::string text;
    std::string first7;  // empty: none
  } cases[] = {
      {"+81 90-1234-5678", "0901234"},
      {"+81-90-1234-5678", "0901234"},
      {"+819012345678", "0901234"},
      {"+81 (0)90-1234-5678", "0901234"},
      {"+81 090-1234-5678", "0901234"},  // the 0 kept by mistake
      {"＋８１ ９０ １２３４ ５６７８", "0901234"},
      {"０９０－１２３４－５６７８", "0901234"},
      {"０９０ー１２３４ー５６７８", "0901234"},  // the IME's long vowel mark for "-"
      {"090‐1234―5678", "0901234"},
      {"090 1234 5678", "0901234"},
      {"090　1234　5678", "0901234"},  // ideographic spaces
      {"090.1234.5678", "0901234"},
      {"(090)1234-5678", "0901234"},
      {"（０９０） １２３４－５６７８", "0901234"},
      {"\"090\"-\"1234\"", "0901234"},  // the plain rule's forms still count
      {"tel 0801234", "0801234"},
      // Not numbers: a gap of two, other separators, too many digits.
      {"090  1234  5678", ""},
      {"090/1234/5678", ""},
      {"090 1234 56789", ""},
      {"090 1234", ""},
      {"+1 90-1234-5678", ""},
      {"+81 3-1234-5678", ""},
      {"03 1234 5678", ""},
      // A date, a count or a code before the number is not its start.
      {"2024.01.05 090-1234-5678", "0901234"},
      {"2024/01/05 090 1234 5678", "0901234"},
      {"No. 2 090 1234 5678", "0901234"},
      {"03-1234-5678 / 090.1111.2222", "0901111"},
  };
  for (const Case& c : cases) {
    for (bool utf8 : {true, false}) {
      const std::string text = utf8 ? c.text : sj(c.text);
      char first7[7];
      const bool found = FindNormalizedRun(text, utf8, first7);
      ASSERT_EQ(found, !c.first7.empty()) << c.text << (utf8 ? " in UTF-8" : " in Shift-JIS");
      if (found) {
        EXPECT_EQ(std::string(first7, 7), c.first7) << c.text;
      }
    }
  }
}

TEST(FindNormalizedRun, AgreesWithThePlainRuleWhereNoNewFormIsUsed) {
  // Digits, quotes, hyphens and run enders, no space, dot, parenthesis, plus
  // or full-width character: the plain rule's answer.
  std::mt19937 rng(11);
  const char alphabet[] = "00000001234567899\"--,a;\x82\x41";
  for (int i = 0; i < 20000; ++i) {
    std::string line(rng() % 40, ' ');
    for (char& c : line) c = alphabet[rng() % (sizeof alphabet - 1)];
    char plain[7], normal[7];
    const bool found = FindNumberRun(line, plain);
    ASSERT_EQ(FindNormalizedRun(line, false, normal), found) << line;
    if (found) {
      ASSERT_EQ(std::string(normal, 7), std::string(plain, 7)) << line;
    }
  }
}

TEST(ConvertCsvFile, ColumnAndNormalizeOnWholeFiles) {
  test::TempDir dir;
  NumberTable table;
  table.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo " + sj("関東")}});
  const std::string source = sj("〒,電話\r\n080-2471,090-1234-5678\r\n"
                                "1000001,+81 90-1234-0000\r\n0901234,\r\n"
                                "x,０９０－１２３４－９９９９\r\n");
  WriteFile(dir / "in.csv", source);
  struct Case {
    size_t column;
    bool normalize;
    std::string output;
  } cases[] = {
      {0, false, sj("080-2471,090-1234-5678,DoCoMo,関東\r\n1000001,+81 90-1234-0000,DoCoMo,関東\r\n"
                    "0901234,,DoCoMo,関東\r\n")},
      {2, false, sj("080-2471,090-1234-5678,DoCoMo,関東\r\n1000001,+81 90-1234-0000,DoCoMo,関東\r\n")},
      {2, true, sj("080-2471,090-1234-5678,DoCoMo,関東\r\n1000001,+81 90-1234-0000,DoCoMo,関東\r\n"
                   "x,０９０－１２３４－９９９９,DoCoMo,関東\r\n")},
  };
  for (const Case& c : cases) {
    for (size_t piece : {0, 3}) {
      ConvertOptions o;
      o.column = c.column;
      o.normalize = c.normalize;
      o.count_lines = true;
      o.piece_size = piece;
      o.threads = piece ? 2 : 1;
      const ConvertReport r = ConvertCsvFile(table, dir / "in.csv", dir / "out.csv", o);
      ASSERT_EQ(r.result, ConvertResult::kDone);
      EXPECT_EQ(r.lines_read, 5u);
      EXPECT_EQ(ReadFile(dir / "out.csv"), c.output) << c.column << " " << c.normalize << " " << piece;
    }
  }
}

TEST(ConvertCsvFile, PlusSignsAndPostalMarksAgreeWithFindNumberRun) {
  // Random lines of the pieces of "+81" numbers, postal marks, digits and
  // run enders, in both encodings: lines within a window, across windows,
  // and past the line limit (held in parts), by one reader and in pieces.
  test::TempDir dir;
  NumberTable table;
  table.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo Kanto"}});
  std::mt19937 rng(22);
  const char* pieces[] = {"0", "0", "0", "0", "9", "8", "1", "5", "+81", "+81", "+", " ", "-",
                          "(0)", "\"", ",", "a", "〒", "〒", "ー", "　", "090-1234-5678",
                          "050-1234-5678", "+81 90 1234 5678"};
  for (bool utf8 : {true, false}) {
    std::string file;
    for (int i = 0; i < 4000; ++i) {
      std::string line;
      for (size_t n = rng() % (i % 8 == 0 ? 60 : 16); n > 0; --n) line += pieces[rng() % std::size(pieces)];
      if (!utf8) line = sj(line);
      file += line + (rng() % 2 ? "\r\n" : "\n");
    }
    WriteFile(dir / "p.csv", file);
    struct Config {
      size_t piece, limit;
      unsigned threads;
    } configs[] = {{0, 0, 1}, {0, 50, 1}, {size_t{1} << 40, 7, 1}, {4096, 0, 2}, {300, 50, 2}};
    for (const Config& c : configs) {
      // A quote opens a field that may close lines later: one record, as
      // far as the limit that stands in for 1 MiB.
      std::string expected;
      test::ForEachRecord(file, ',', c.limit ? c.limit : size_t{1} << 20, [&](std::string_view record) {
        if (record.ends_with('\n')) record.remove_suffix(1);
        if (record.ends_with('\r')) record.remove_suffix(1);
        char digits[7];
        if (!FindNumberRun(record, digits, utf8)) return;
        const LookupResult r = table.LookupNumber(std::string_view(digits, 7));
        std::string fields = "," + std::string(r.Carrier) + "," + std::string(r.Region);
        expected.append(record) += (utf8 ? platform::FromCp932(fields) : fields) + "\r\n";
      });
      ConvertOptions o;
      o.encoding = utf8 ? TextEncoding::kUtf8 : TextEncoding::kCp932;
      o.piece_size = c.piece;
      o.line_limit = c.limit;
      o.threads = c.threads;
      ASSERT_EQ(ConvertCsvFile(table, dir / "p.csv", dir / "p.out", o).result, ConvertResult::kDone);
      ASSERT_EQ(ReadFile(dir / "p.out"), expected)
          << (utf8 ? "UTF-8" : "Shift-JIS") << ", pieces of " << c.piece << ", limit " << c.limit;
    }
  }
}

TEST(ConvertCsvFile, ColumnAgreesWithFindNumberRecordByRecord) {
  // Random lines of digits, quotes, commas and run enders, short and long,
  // so that fields fall anywhere in a window and past it, and quoted fields
  // hold line breaks.
  test::TempDir dir;
  NumberTable table;
  table.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo " + sj("関東")}});
  std::mt19937 rng(5);
  const char alphabet[] = "000000123456789\"\",,,- a\x82";
  for (size_t column : {1, 2, 3, 7}) {
    std::string file, expected;
    for (int i = 0; i < 3000; ++i) {
      std::string line(rng() % (i % 10 == 0 ? 150 : 60), ' ');
      for (char& c : line) c = alphabet[rng() % (sizeof alphabet - 1)];
      file += line + (rng() % 2 ? "\r\n" : "\n");
    }
    test::ForEachRecord(file, ',', size_t{1} << 20, [&](std::string_view record) {
      if (record.ends_with('\n')) record.remove_suffix(1);
      if (record.ends_with('\r')) record.remove_suffix(1);
      char digits[7];
      if (!FindNumber(record, {column}, digits)) return;
      LookupResult r = table.LookupNumber(std::string_view(digits, 7));
      expected.append(record) += "," + std::string(r.Carrier) + "," + std::string(r.Region) + "\r\n";
    });
    WriteFile(dir / "r.csv", file);
    for (size_t piece : {0, 4096}) {
      ConvertOptions o;
      o.column = column;
      o.piece_size = piece;
      o.threads = piece ? 2 : 1;
      ASSERT_EQ(ConvertCsvFile(table, dir / "r.csv", dir / "r.out", o).result, ConvertResult::kDone);
      ASSERT_EQ(ReadFile(dir / "r.out"), expected) << "column " << column << ", pieces of " << piece;
    }
  }
}

TEST(ConvertCsvFile, NormalizeAgreesWithFindNumberRecordByRecord) {
  // Random lines of every form normalisation reads, beside others that it
  // reads as the plain rule does (kana, whose Shift-JIS lead byte is that
  // of the full-width digits), in both encodings: short lines that the
  // masks may take, long ones, lines at the end of the data; with and
  // without every record written.
  test::TempDir dir;
  NumberTable table;
  table.Assign({{"hdr", "v1"}, {"hd2", ""}, {"0901234", "DoCoMo Kanto"}});
  std::mt19937 rng(29);
  const char* pieces[] = {"0", "0", "0", "0", "9", "8", "1", "5", "12", "+81", "+", " ", " ",
                          ".", "(", ")", "-", "\"", ",", "a", "〒", "ー", "　", "０", "９", "－",
                          "．", "（", "）", "＋", "ｰ", "‐", "−", "さ", "山", "090-1234-5678",
                          "090 1234 5678", "(090)1234.5678", "０９０－１２３４－５６７８",
                          "090ｰ1234ｰ5678", "090‐1234‐5678", "+81 90 1234 5678", "03-1234-5678"};
  for (bool utf8 : {true, false}) {
    std::string file = "h\n";  // no quote first: fields unquoted
    for (int i = 0; i < 4000; ++i) {
      std::string line;
      for (size_t n = rng() % (i % 8 == 0 ? 40 : 12); n > 0; --n) line += pieces[rng() % std::size(pieces)];
      if (!utf8) line = sj(line);
      file += line + (rng() % 2 ? "\r\n" : "\n");
    }
    WriteFile(dir / "n.csv", file);
    for (bool all : {false, true}) {
      std::string expected;
      test::ForEachRecord(file, ',', size_t{1} << 20, [&](std::string_view record) {
        if (record.ends_with('\n')) record.remove_suffix(1);
        if (record.ends_with('\r')) record.remove_suffix(1);
        char digits[7];
        std::string fields = ",,";
        if (FindNumber(record, {0, true, utf8}, digits)) {
          const LookupResult r = table.LookupNumber(std::string_view(digits, 7));
          fields = "," + std::string(r.Carrier) + "," + std::string(r.Region);
        } else if (!all) {
          return;
        }
        expected.append(record) += (utf8 ? platform::FromCp932(fields) : fields) + "\r\n";
      });
      for (size_t piece : {0, 4096}) {
        ConvertOptions o;
        o.encoding = utf8 ? TextEncoding::kUtf8 : TextEncoding::kCp932;
        o.normalize = true;
        o.records.all = all;
        o.piece_size = piece;
        o.threads = piece ? 2 : 1;
        ASSERT_EQ(ConvertCsvFile(table, dir / "n.csv", dir / "n.out", o).result, ConvertResult::kDone);
        ASSERT_EQ(ReadFile(dir / "n.out"), expected)
            << (utf8 ? "UTF-8" : "Shift-JIS") << (all ? ", every record" : "") << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace nomvex
