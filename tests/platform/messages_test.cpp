#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/mo_file.h"

#include "tests/test_util.h"

namespace nomvex::platform {
namespace {

using test::sj;

// Terminal encodings are Linux's: Windows writes UTF-16 to its console.
#ifndef _WIN32
TEST(ToCodeset, ConvertsUtf8AndPassesTheRest) {
  const std::string sjis_name = sj("名簿.csv");  // a file name in the terminal's own encoding
  struct Case {
    std::string in, codeset, want;
  } cases[] = {
      {"nomvex: ファイル", "", "nomvex: ファイル"},
      {"nomvex: ファイル", "SHIFT_JIS", "nomvex: " + sj("ファイル")},
      {"ファイル", "EUC-JP", "\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB"},
      {"nomvex: " + sjis_name + ": 失敗", "SHIFT_JIS", "nomvex: " + sjis_name + ": " + sj("失敗")},
      {"a\xE3\x83", "SHIFT_JIS", "a\xE3\x83"},  // cut off at the end
      {"ファイル x", "ISO-8859-1", "???? x"},      // characters the codeset lacks
      {"abc", "NO-SUCH-CODESET", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToCodeset(c.in, c.codeset), c.want) << c.codeset;
}

TEST(ConvertingBuf, ACharacterSplitBetweenWritesComesWhole) {
  std::ostringstream sink;
  ConvertingBuf buf(sink.rdbuf(), "SHIFT_JIS");
  std::ostream out(&buf);
  const std::string text = "元の内容";
  out << text.substr(0, 4) << std::flush;  // the second character cut after 1 byte
  EXPECT_EQ(sink.str(), sj("元"));
  out << text.substr(4) << std::flush;
  EXPECT_EQ(sink.str(), sj("元の内容"));
  out << "\r" << 42 << "%\n" << std::flush;
  EXPECT_EQ(sink.str(), sj("元の内容") + "\r42%\n");
}

#endif  // !_WIN32

// A catalogue as msgfmt lays it out: header, the two tables, the strings,
// each followed by a zero; in either byte order.
std::string MakeMo(const std::vector<std::pair<std::string, std::string>>& sorted, bool big_endian) {
  std::string mo;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) mo += static_cast<char>(v >> (big_endian ? 24 - 8 * i : 8 * i));
  };
  const uint32_t n = static_cast<uint32_t>(sorted.size());
  word(0x950412de), word(0), word(n), word(28), word(28 + 8 * n), word(0), word(28 + 16 * n);
  std::string strings;
  const uint32_t base = 28 + 16 * n;
  std::vector<uint32_t> originals, translations;
  for (const auto& [id, text] : sorted) originals.push_back(base + strings.size()), strings += id + '\0';
  for (const auto& [id, text] : sorted)
    translations.push_back(base + strings.size()), strings += text + '\0';
  for (uint32_t i = 0; i < n; ++i) word(sorted[i].first.size()), word(originals[i]);
  for (uint32_t i = 0; i < n; ++i) word(sorted[i].second.size()), word(translations[i]);
  return mo + strings;
}

TEST(MoFile, FindsEveryEntryInEitherByteOrder) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"access is denied", "アクセスが拒否されました"},
      {"another program has the file open", "ほかのプログラムが開いています"},
      {"b", ""},  // untranslated
      {"zz", "z"}};
  for (bool big_endian : {false, true}) {
    const std::string mo = MakeMo(entries, big_endian);
    MoFile catalogue(mo);
    ASSERT_FALSE(catalogue.empty());
    for (size_t i = 1; i < entries.size(); ++i) {
      const char* found = catalogue.Find(entries[i].first);
      if (entries[i].second.empty()) {
        EXPECT_EQ(found, nullptr) << entries[i].first;
      } else {
        EXPECT_STREQ(found, entries[i].second.c_str()) << entries[i].first;
      }
    }
    for (const char* absent : {"a", "access", "access is denied.", "zzz", "\xFF"})
      EXPECT_EQ(catalogue.Find(absent), nullptr) << absent;
  }
}

TEST(MoFile, ABrokenCatalogueTranslatesNothing) {
  const std::string mo = MakeMo({{"a", "x"}, {"b", "y"}}, false);
  std::string far_offset = mo, wrong_magic = mo, huge_count = mo, no_zero = mo;
  far_offset[28 + 4] = '\x7F';  // the first original's offset past the end
  wrong_magic[0] = 'x';
  huge_count[10] = '\x7F';
  no_zero.back() = 'y';  // the last translation runs to the end
  // What is broken is never read; what is whole still translates.
  struct {
    const char* what;
    std::string bytes;
    const char *a, *b;  // what "a" and "b" give
  } cases[] = {{"empty", "", nullptr, nullptr},
               {"header cut", mo.substr(0, 20), nullptr, nullptr},
               {"tables cut", mo.substr(0, 40), nullptr, nullptr},
               {"strings cut", mo.substr(0, mo.size() - 3), nullptr, nullptr},
               {"far offset", far_offset, nullptr, "y"},
               {"wrong magic", wrong_magic, nullptr, nullptr},
               {"huge count", huge_count, nullptr, nullptr},
               {"no zero", no_zero, "x", nullptr}};
  for (const auto& c : cases) {
    MoFile catalogue(c.bytes);
    EXPECT_STREQ(catalogue.Find("a"), c.a) << c.what;
    EXPECT_STREQ(catalogue.Find("b"), c.b) << c.what;
  }
}

TEST(MoFile, ReadsTheCatalogueTheBuildMakes) {
  // The one built into the Windows program, from po/ja.po by msgfmt.
  const std::string mo = test::ReadFile(NOMVEX_LOCALE_DIR "/ja/LC_MESSAGES/nomvex.mo");
  ASSERT_FALSE(mo.empty());
  MoFile catalogue(mo);
  EXPECT_STREQ(catalogue.Find("another program has the file open"), "ほかのプログラムが開いています");
  EXPECT_EQ(catalogue.Find("-"), nullptr);
}

}  // namespace
}  // namespace nomvex::platform
