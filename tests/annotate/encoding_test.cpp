// Telling the encoding of a source, and annotating in it.
#include "annotate/encoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "annotate/convert.h"
#include "platform/transcode.h"
#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::ReadFile;
using test::sj;
using test::WriteFile;

TEST(DetectEncoding, Cases) {
  using R = EncodingReason;
  const std::string ascii_head(kEncodingHeadBytes - 1, 'a');
  struct Case {
    std::string head;
    TextEncoding wanted;
    TextEncoding encoding;
    size_t bom;
    EncodingReason reason;
    bool locale_utf8 = false;
  } cases[] = {
      {"", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kLocale},
      // No non-ASCII text: the locale's encoding.
      {"name,0901234\n", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kLocale},
      {"name,0901234\n", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kLocale, true},
      {"a\x1A山", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kUtf8Text},  // 0x1A is data
      {sj("山田,0901234\n"), TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      {sj("山田,0901234\n"), TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text, true},
      {"山田,0901234\n", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kUtf8Text},
      {"\xEF\xBB\xBF" "a\n", TextEncoding::kAuto, TextEncoding::kUtf8, 3, R::kBom},
      {"\xEF\xBB\xBF" + sj("山田"), TextEncoding::kAuto, TextEncoding::kUtf8, 3, R::kBom},  // the BOM wins
      {"\xEF\xBB\xBF" "a\n", TextEncoding::kCp932, TextEncoding::kCp932, 0, R::kAsked},
      {sj("山田"), TextEncoding::kUtf8, TextEncoding::kUtf8, 0, R::kAsked},
      {"\xFF\xFE" "a", TextEncoding::kAuto, TextEncoding::kUtf16Le, 2, R::kBom},
      {"\xFE\xFF\0a", TextEncoding::kCp932, TextEncoding::kUtf16Be, 2, R::kBom},  // whatever is asked
      {std::string("\xFF\xFE\0\0", 4), TextEncoding::kAuto, TextEncoding::kUtf32, 4, R::kBom},
      {std::string("\0\0\xFE\xFF", 4), TextEncoding::kCp932, TextEncoding::kUtf32, 4, R::kBom},
      // No mark: told by the NULs, and refused whatever is asked.
      {std::string("0\0" "9\0" "0\0", 6), TextEncoding::kAuto, TextEncoding::kUtf16, 0, R::kNulBytes},
      {std::string("\0" "0\0" "9\0" "0", 6), TextEncoding::kUtf8, TextEncoding::kUtf16, 0, R::kNulBytes},
      {std::string("q\x5C" "\x30\x75" ",\0" "0\0" "9\0" "0\0\n\0", 14), TextEncoding::kAuto,
       TextEncoding::kUtf16, 0, R::kNulBytes},  // 山田,090 in UTF-16LE
      {std::string("0\0\0\0" "9\0\0\0", 8), TextEncoding::kAuto, TextEncoding::kUtf32, 0, R::kNulBytes},
      {std::string("\0\0\0" "0\0\0\0" "9", 8), TextEncoding::kCp932, TextEncoding::kUtf32, 0, R::kNulBytes},
      // A stray NUL in a text file decides nothing, nor do NULs alone.
      {std::string("name,0901234\0\n", 14), TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kLocale},
      {"a," + std::string(4096, '\0'), TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kLocale},
      // Not UTF-8: overlong, a surrogate, above U+10FFFF, a lone trail byte.
      {"\xC0\xAF", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      {"\xED\xA0\x80", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      {"\xF4\x90\x80\x80", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      {"a\x80", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      // A character cut where the head ends counts; cut where the data ends,
      // or by a 0x1A, it does not.
      {ascii_head + "\xE5\xB1", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kUtf8Text},
      {"a\xE5\xB1", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      {"a\xE5\xB1\x1A\x81", TextEncoding::kAuto, TextEncoding::kCp932, 0, R::kNotUtf8Text},
      // The first non-ASCII text decides; an invalid sequence later does not.
      {"山\x1A\x81\x40", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kUtf8Text},
      {"山田,090\n\x81\x40,080\n", TextEncoding::kAuto, TextEncoding::kUtf8, 0, R::kUtf8Text},
  };
  for (const Case& c : cases) {
    const SourceEncoding e = DetectEncoding(c.head, c.wanted, c.locale_utf8);
    const std::string shown = ::testing::PrintToString(c.head.substr(0, 16));
    EXPECT_EQ(e.encoding, c.encoding) << shown;
    EXPECT_EQ(e.bom, c.bom) << shown;
    EXPECT_EQ(e.reason, c.reason) << shown;
  }
  EXPECT_EQ(DetectEncoding(ascii_head + "\x81\x40", TextEncoding::kAuto).non_ascii_at,
            ascii_head.size());
  // Where the text stops fitting the encoding it is read in, for a warning.
  struct Misfit {
    std::string head;
    TextEncoding wanted;
    uint64_t at;
  } misfits[] = {
      {"a,山田\nb,\x81\x40\n", TextEncoding::kAuto, 11},
      {"a,山田\n", TextEncoding::kAuto, SourceEncoding::kFits},
      {sj("a,山田\n"), TextEncoding::kAuto, SourceEncoding::kFits},
      {sj("a,山田\n"), TextEncoding::kUtf8, 2},    // --encoding utf-8 on Shift-JIS
      {"ab,山田\n", TextEncoding::kCp932, 3},       // --encoding cp932 on UTF-8
      {"a,山田\n", TextEncoding::kUtf8, SourceEncoding::kFits},
  };
  for (const Misfit& m : misfits)
    EXPECT_EQ(DetectEncoding(m.head, m.wanted).misfit_at, m.at) << ::testing::PrintToString(m.head);
}

// The scan steps 64 bytes at a time: a hit in every place of a step, and
// a 0x1A (data like any other byte) before it.
TEST(FirstNonAscii, FindsTheFirstByteAboveAscii) {
  for (size_t at = 0; at < 200; ++at) {
    std::string data(200, 'a');
    data[at] = '\x80';
    data[199] = '\xFF';
    bool ended = true;
    EXPECT_EQ(FirstNonAscii(data, ended), at);
    EXPECT_FALSE(ended);
    data[at] = '\x1A';
    EXPECT_EQ(FirstNonAscii(data, ended), at == 199 ? std::string_view::npos : 199u) << at;
    data[at] = 'a';
    data[199] = 'a';
    EXPECT_EQ(FirstNonAscii(std::string_view(data).substr(at), ended), std::string_view::npos);
    EXPECT_FALSE(ended);
  }
}

class EncodingTest : public ::testing::Test {
 protected:
  EncodingTest() {
    table_.Assign({{"hdr", "v1"},
                   {"hd2", ""},
                   {"0901234", "DoCoMo " + sj("関東")},
                   {"0801234", "IDO " + sj("首都")}});
  }
  std::string P(const std::string& name) { return dir_ / name; }
  // By one reader (piece 0), or in pieces of `piece` bytes on two threads.
  ConvertReport Convert(const std::string& in, const std::string& out, size_t piece) {
    ConvertOptions o;
    o.piece_size = piece;
    o.threads = piece ? 2 : 1;
    return ConvertCsvFile(table_, P(in), P(out), o);
  }

  test::TempDir dir_;
  NumberTable table_;
};

TEST_F(EncodingTest, FieldsAreWrittenInTheSourcesEncoding) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string name;
    std::string source;
    TextEncoding wanted;
    std::string output;
  } cases[] = {
      {"Excel's CSV UTF-8: the BOM is kept, the header left out",
       bom + "名前,電話\r\n山田,090-1234-5678\r\n佐藤,0801234\r\n", TextEncoding::kAuto,
       bom + "山田,090-1234-5678,DoCoMo,関東\r\n佐藤,0801234,au,関東\r\n"},
      {"quoted mode looks past the BOM", bom + "\"名前\"\n\"山田\",\"0909999\"\n",
       TextEncoding::kAuto, bom + "\"山田\",\"0909999\",\"？\",\"？\"\r\n"},
      {"a BOM and nothing else", bom, TextEncoding::kAuto, bom},
      {"UTF-8 without a BOM", "山田,0901234\n", TextEncoding::kAuto,
       "山田,0901234,DoCoMo,関東\r\n"},
      {"Shift-JIS as always", sj("山田,0901234\n"), TextEncoding::kAuto,
       sj("山田,0901234,DoCoMo,関東\r\n")},
      {"ASCII alone is Shift-JIS", "x,0901234\n", TextEncoding::kAuto,
       sj("x,0901234,DoCoMo,関東\r\n")},
      {"asked for UTF-8", "x,0901234\n", TextEncoding::kUtf8, "x,0901234,DoCoMo,関東\r\n"},
      {"asked for Shift-JIS: the BOM is bytes of the first line", bom + "0901234\n",
       TextEncoding::kCp932, bom + sj("0901234,DoCoMo,関東\r\n")},
  };
  for (const Case& c : cases) {
    WriteFile(P("in.csv"), c.source);
    // One reader, and pieces of two bytes on two threads.
    for (size_t piece : {0, 2}) {
      ConvertOptions o;
      o.encoding = c.wanted;
      o.piece_size = piece;
      o.threads = piece ? 2 : 1;
      const ConvertReport r = ConvertCsvFile(table_, P("in.csv"), P("out.csv"), o);
      ASSERT_EQ(r.result, ConvertResult::kDone) << c.name;
      EXPECT_EQ(ReadFile(P("out.csv")), c.output) << c.name << ", pieces of " << piece;
    }
  }
}

// UTF-16 text of UTF-8 `text`, with its mark.
std::string Utf16(std::string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  platform::Utf8ToUtf16(big_endian)->Convert(text, true, out);
  return out;
}

std::string FromUtf16(std::string_view bytes, bool big_endian) {
  std::string out;
  platform::Utf16ToUtf8(big_endian)->Convert(bytes, true, out);
  return out;
}

// Excel's "Unicode text": UTF-16LE with its mark, tab-separated (so are
// the fields it gets).  It is annotated as UTF-8 and written back in UTF-16 with the mark; so is
// UTF-16BE.  In pieces or not, the whole file goes through one reader.
TEST_F(EncodingTest, Utf16WithItsMarkIsReadAndWrittenInUtf16) {
  struct Case {
    std::string name;
    std::string text;
    std::string annotated;
  } cases[] = {
      {"Excel's Unicode text", "名前\t携帯電話\r\n山田 太郎\t090-1234-5678\r\n佐藤\t0801234\r\n",
       "山田 太郎\t090-1234-5678\tDoCoMo\t関東\r\n佐藤\t0801234\tau\t関東\r\n"},
      {"quoted mode from the converted text", "\"名前\"\n\"山田\",\"0909999\"\n",
       "\"山田\",\"0909999\",\"？\",\"？\"\r\n"},
      {"the mark and nothing else", "", ""},
      {"a last line without its end", "𠮷野家,0901234", "𠮷野家,0901234,DoCoMo,関東\r\n"},
  };
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      WriteFile(P("in.txt"), Utf16(c.text, big_endian));
      for (size_t piece : {0, 2}) {
        const ConvertReport r = Convert("in.txt", "out.txt", piece);
        ASSERT_EQ(r.result, ConvertResult::kDone) << c.name;
        EXPECT_EQ(r.encoding.encoding, big_endian ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le);
        const std::string out = ReadFile(P("out.txt"));
        EXPECT_EQ(out, Utf16(c.annotated, big_endian)) << c.name << (big_endian ? ", BE" : ", LE");
        EXPECT_EQ(FromUtf16(std::string_view(out).substr(2), big_endian), c.annotated);
      }
    }
  }
  // In place: the backup keeps the file as it was.
  const std::string source = Utf16("山田\t090-1234-5678\r\n", false);
  WriteFile(P("u.txt"), source);
  ASSERT_EQ(ConvertCsvFile(table_, P("u.txt"), P("u.txt")).result, ConvertResult::kDone);
  EXPECT_EQ(ReadFile(P("u.txt")), Utf16("山田\t090-1234-5678\tDoCoMo\t関東\r\n", false));
  EXPECT_EQ(ReadFile(P("u.txt.bak")), source);
}

// Read in blocks, characters are cut at their ends; lines longer than the
// limit are held in parts.
TEST_F(EncodingTest, Utf16FilesLongerThanAReadAndLinesLongerThanTheLimit) {
  std::string text, annotated;
  for (int i = 0; i < 40000; ++i) {
    const std::string line = "𠮷山田" + std::to_string(i) + "\t090-1234-5678";
    text += line + "\r\n";
    annotated += line + "\tDoCoMo\t関東\r\n";  // tab-separated: its fields too
  }
  const std::string long_line(3000, 'x');
  text += long_line + "亜0801234\r\n";
  annotated += long_line + "亜0801234\tau\t関東\r\n";
  WriteFile(P("big.txt"), Utf16(text, false));
  ConvertOptions o;
  o.line_limit = 1000;
  ASSERT_EQ(ConvertCsvFile(table_, P("big.txt"), P("out.txt"), o).result, ConvertResult::kDone);
  EXPECT_TRUE(ReadFile(P("out.txt")) == Utf16(annotated, false));
}

TEST_F(EncodingTest, Utf32AndUtf16WithoutItsMarkAreRefusedWithNothingWritten) {
  const std::string sources[] = {
      std::string("0\0" "9\0" "0\0" "-\0" "1\0", 10),  // UTF-16LE without its mark
      std::string("\0" "0\0" "9\0" "0", 6),
      std::string("\xFF\xFE\0\0" "0\0\0\0", 8),
      std::string("0\0\0\0" "9\0\0\0", 8),
  };
  for (const std::string& source : sources) {
    WriteFile(P("u.csv"), source);
    ConvertReport r = ConvertCsvFile(table_, P("u.csv"), P("out.csv"));
    EXPECT_EQ(r.result, ConvertResult::kUnsupportedEncoding);
    EXPECT_EQ(static_cast<int>(r.result), 8);
    EXPECT_EQ(r.path, P("u.csv"));
    EXPECT_FALSE(std::filesystem::exists(P("out.csv")));
    // In place: the file stays under its name, and no backup is made.
    r = ConvertCsvFile(table_, P("u.csv"), P("u.csv"));
    EXPECT_EQ(r.result, ConvertResult::kUnsupportedEncoding);
    EXPECT_EQ(ReadFile(P("u.csv")), source);
    EXPECT_FALSE(std::filesystem::exists(P("u.csv.bak")));
  }
}

// A file that starts with the signature of a common binary format is no
// text: refused with status 8 before anything is made, in place too, and
// the message says what it looks like.  A NUL inside text is still text.
TEST_F(EncodingTest, BinaryFilesAreRefusedBeforeAnythingIsMade) {
  const std::string tail = std::string("\0\x01,090-1234-5678\n", 17);
  struct Case {
    std::string head;
    BinaryFormat format;
  } cases[] = {
      {"PK\x03\x04", BinaryFormat::kZip},  // .xlsx, .docx
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", BinaryFormat::kOle2},  // .xls
      {"%PDF-1.7\n", BinaryFormat::kPdf},
      {"\x89PNG\r\n\x1A\n", BinaryFormat::kPng},
      {"\xFF\xD8\xFF\xE0", BinaryFormat::kJpeg},
      {"GIF89a", BinaryFormat::kGif},
      {"\x1F\x8B\x08", BinaryFormat::kGzip},
  };
  for (const Case& c : cases) {
    const std::string source = c.head + tail;
    WriteFile(P("b.csv"), source);
    for (const std::string& dest : {P("out.csv"), P("b.csv")}) {
      const ConvertReport r = ConvertCsvFile(table_, P("b.csv"), dest);
      EXPECT_EQ(static_cast<int>(r.result), 8) << BinaryFormatName(c.format);
      EXPECT_EQ(r.binary, c.format);
      EXPECT_NE(ConvertDetails(r).find(BinaryFormatName(c.format)), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(P("out.csv")));
      EXPECT_FALSE(std::filesystem::exists(P("b.csv.bak")));
      EXPECT_EQ(ReadFile(P("b.csv")), source);
    }
  }
  WriteFile(P("t.csv"), "a\0b,0901234\nPK\x03\x04,0801234\n");
  EXPECT_EQ(ConvertCsvFile(table_, P("t.csv"), P("out.csv")).result, ConvertResult::kDone);
}

// Non-ASCII text that starts past the head decides, wherever it lies; a
// 0x1A before it is data.
TEST_F(EncodingTest, LateNonAsciiTextDecides) {
  const std::string ascii(200 * 1024, 'a');
  struct Case {
    std::string name;
    std::string source;
    std::string output;
  } cases[] = {
      {"UTF-8 past the head", ascii + "\n0901234\n山田,0801234\n",
       "0901234,DoCoMo,関東\r\n山田,0801234,au,関東\r\n"},
      {"Shift-JIS past the head", ascii + "\n0901234\n" + sj("山田") + ",0801234\n",
       sj("0901234,DoCoMo,関東\r\n") + sj("山田") + sj(",0801234,au,関東\r\n")},
      {"past a 0x1A it is data", ascii + "\n0901234\n\x1A山田,0801234\n",
       "0901234,DoCoMo,関東\r\n\x1A山田,0801234,au,関東\r\n"},
      {"a 0x1A at the very end is no data", ascii + "\n0901234\n\x1A\r\n",
       sj("0901234,DoCoMo,関東\r\n")},
  };
  for (const Case& c : cases) {
    WriteFile(P("in.csv"), c.source);
    for (size_t piece : {0, 4096}) {
      const ConvertReport r = Convert("in.csv", "out.csv", piece);
      ASSERT_EQ(r.result, ConvertResult::kDone) << c.name;
      EXPECT_TRUE(ReadFile(P("out.csv")) == c.output) << c.name;
    }
  }
}

// A file without non-ASCII text gets its fields in the locale's encoding.
TEST_F(EncodingTest, AsciiFilesGetTheLocalesEncoding) {
  WriteFile(P("in.csv"), "x,0901234\n");
  struct Case {
    const char* locale;
    std::string output;
  } cases[] = {
      {"C", sj("x,0901234,DoCoMo,関東\r\n")},
      {"ja_JP.SJIS", sj("x,0901234,DoCoMo,関東\r\n")},
#ifndef _WIN32  // Windows programs write code page 932 whatever the locale
      {"C.UTF-8", "x,0901234,DoCoMo,関東\r\n"},
      {"ja_JP.UTF-8", "x,0901234,DoCoMo,関東\r\n"},
#endif
  };
  const std::string was = setlocale(LC_CTYPE, nullptr);
  for (const Case& c : cases) {
    if (!setlocale(LC_CTYPE, c.locale)) continue;  // scripts/deps makes the Japanese ones
    const ConvertReport r = ConvertCsvFile(table_, P("in.csv"), P("out.csv"));
    EXPECT_EQ(r.encoding.reason, EncodingReason::kLocale);
    EXPECT_EQ(ReadFile(P("out.csv")), c.output) << c.locale;
  }
  setlocale(LC_CTYPE, was.c_str());
}

}  // namespace
}  // namespace nomvex
