// The table maker, its generator, and the default table they build.  Nothing
// here pins the data: a new libphonenumber release needs no edit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "table/number_table.h"
#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::sj;

// Runs the table maker; its messages go to `err` when asked for.
int Tool(const std::string& args, std::string* err = nullptr) {
  test::TempDir dir;
  const int status =
      std::system((std::string(NOMVEX_TABLE_TOOL) + " " + args + " 2>" + (dir / "err")).c_str());
  if (err) *err = test::ReadFile(dir / "err");
  return status;
}

TEST(TableMaker, DefaultTableRoundTripsAndLoads) {
  test::TempDir dir;
  ASSERT_EQ(Tool(std::string("encode ") + NOMVEX_TABLE_SOURCE + " " + (dir / "Nomvex.dat")), 0);
  ASSERT_EQ(Tool("decode " + (dir / "Nomvex.dat") + " " + (dir / "back.txt")), 0);
  EXPECT_EQ(test::ReadFile(dir / "back.txt"), test::ReadFile(NOMVEX_TABLE_SOURCE));

  std::string dat = test::ReadFile(dir / "Nomvex.dat");
  EXPECT_EQ(dat.find('\x1A'), std::string::npos);
  size_t start = 0, lines = 0, plain = 0;
  for (size_t lf; (lf = dat.find('\n', start)) != std::string::npos; start = lf + 1, ++lines) {
    std::string_view line(dat.data() + start, lf - start);
    ASSERT_EQ(line.back(), '\r');
    line.remove_suffix(1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    if (line[0] == 'A') ++plain;
  }
  EXPECT_LT(plain * 10, lines);  // scrambled, not stored as plain text
}

TEST(TableMaker, RefusesWhatCouldNotBeLoadedBack) {
  test::TempDir dir;
  for (std::string bad : std::vector<std::string>{"ab=x\n", "noequals\n", "\n", "abc=" + std::string(94, 'x') + "\n",
                          "abc=\xF0\x9F\x98\x80\n"}) {
    test::WriteFile(dir / "t.txt", "VER=1\n" + bad);
    EXPECT_NE(Tool("encode " + (dir / "t.txt") + " " + (dir / "t.dat")), 0) << bad;
  }
}

// The shipped table text is exactly what the generator makes of the shipped
// libphonenumber file, so that the committed text shows what a data update
// changed.
TEST(Generator, ReproducesTheCommittedTable) {
  test::TempDir dir;
  ASSERT_EQ(Tool(std::string("generate --release ") + NOMVEX_LPN_RELEASE + " " + NOMVEX_LPN_SOURCE +
                 " " + (dir / "table.txt")),
            0);
  EXPECT_TRUE(test::ReadFile(dir / "table.txt") == test::ReadFile(NOMVEX_TABLE_SOURCE))
      << "data/nomvex-table.txt is not what the generator makes of " << NOMVEX_LPN_SOURCE
      << "; after a data update, copy build/nomvex-table.txt over it.";
}

// Longest prefix wins, whatever the order of the lines; a short prefix gives
// only its 0?0 blocks, and prefixes with none (011...) are passed over.
TEST(Generator, LongestPrefixWinsAndOnlyQualifyingBlocks) {
  test::TempDir dir;
  test::WriteFile(dir / "81.txt",
                  "# comment\n\n"
                  "8190123|Softbank\n"
                  "819012|NTT Docomo\r\n"
                  "8190|KDDI\n"
                  "817|Okinawa Cellular\n"
                  "8111|Rakuten Communications\n");
  ASSERT_EQ(Tool("generate --release T " + (dir / "81.txt") + " " + (dir / "t.txt")), 0);
  ASSERT_EQ(Tool("encode " + (dir / "t.txt") + " " + (dir / "t.dat")), 0);
  NumberTable table;
  ASSERT_EQ(table.LoadNumberTable(dir / "t.dat"), 0);
  EXPECT_EQ(table.GetDataVersion(), "libphonenumber T / 20000");  // 090 and 070 whole
  const struct {
    const char* number;
    const char* carrier;
    const char* region;
  } cases[] = {
      {"0901234", "SoftBank", "全国"}, {"0901200", "DoCoMo", "全国"},
      {"0901199", "au", "全国"},       {"0909999", "au", "全国"},
      {"0700000", "セルラー", "沖縄"}, {"0709999", "セルラー", "沖縄"},
      {"0711234", "？", "？"},         {"0111234", "？", "？"},
  };
  for (const auto& c : cases) {
    LookupResult r = table.LookupNumber(c.number);
    EXPECT_EQ(r.Carrier, sj(c.carrier)) << c.number;
    EXPECT_EQ(r.Region, sj(c.region)) << c.number;
  }
}

TEST(Generator, StopsOnWhatItCannotPlaceAndNamesTheLine) {
  test::TempDir dir;
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"8190|KDDI\n8180|Okinawa Mobile\n", "81.txt:2: unknown operator 'Okinawa Mobile'"},
      {"# c\n8190 KDDI\n", "81.txt:2: not a line"},
      {"4490|KDDI\n", "81.txt:1: not a line"},
      {"819012345|KDDI\n", "81.txt:1: prefix 819012345 is finer than a 7-digit block"},
      {"8190|KDDI\n8190|Softbank\n", "81.txt:2: prefix 8190 given twice (also on line 1)"},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "81.txt", c.source);
    std::string err;
    EXPECT_NE(Tool("generate --release T " + (dir / "81.txt") + " " + (dir / "t.txt"), &err), 0)
        << c.source;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// The operator of each block by libphonenumber's own rule (the longest
// prefix of the international form wins), under the names users know.
std::map<std::string, std::pair<std::string, std::string>> ReferenceBlocks(const char* path) {
  const std::map<std::string, std::pair<std::string, std::string>> names = {
      {"NTT Docomo", {"DoCoMo", "全国"}},
      {"KDDI", {"au", "全国"}},
      {"Softbank", {"SoftBank", "全国"}},
      {"Rakuten Communications", {"楽天モバイル", "全国"}},
      {"Okinawa Cellular", {"セルラー", "沖縄"}},
  };
  std::map<std::string, std::string> prefixes;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t bar = line.find('|');
    prefixes[line.substr(0, bar)] = line.substr(bar + 1);
  }
  std::map<std::string, std::pair<std::string, std::string>> blocks;
  for (int d = 0; d < 10; ++d) {
    for (int rest = 0; rest < 10000; ++rest) {
      char block[8];
      std::snprintf(block, sizeof block, "0%d0%04d", d, rest);
      const std::string international = "81" + std::string(block + 1);
      for (size_t len = international.size(); len >= 2; --len) {
        auto it = prefixes.find(international.substr(0, len));
        if (it == prefixes.end()) continue;
        const auto& [carrier, region] = names.at(it->second);
        blocks[block] = {sj(carrier), sj(region)};
        break;
      }
    }
  }
  return blocks;
}

// What the build installs answers, for every number the program can look
// up, what libphonenumber answers for the shipped file.
TEST(DefaultTable, EveryBlockLooksUpToItsLongestPrefix) {
  const auto expected = ReferenceBlocks(NOMVEX_LPN_SOURCE);
  ASSERT_FALSE(expected.empty());
  NumberTable table;
  ASSERT_EQ(table.LoadNumberTable(NOMVEX_BUILT_TABLE), 0);
  EXPECT_EQ(table.GetDataVersion(), std::string("libphonenumber ") + NOMVEX_LPN_RELEASE + " / " +
                                        std::to_string(expected.size()));

  std::mt19937 rng(10);
  for (int d = 0; d < 10; ++d) {
    for (int rest = 0; rest < 10000; ++rest) {
      char number[8];
      std::snprintf(number, sizeof number, "0%d0%04d", d, rest);
      auto it = expected.find(number);
      const std::string unknown(UnknownMarker());
      const std::string carrier = it == expected.end() ? unknown : it->second.first;
      const std::string region = it == expected.end() ? unknown : it->second.second;
      LookupResult r = table.LookupNumber(number);
      ASSERT_EQ(r.Carrier, carrier) << number;
      ASSERT_EQ(r.Region, region) << number;
      // The scan in file order is the rule; the index must agree with it.
      if (rng() % 1000 == 0) {
        ASSERT_EQ(table.FindEntryScan(number), table.FindEntry(number));
      }
    }
  }
}

// A small metadata file in upstream's layout, each kind's pattern given.
std::string Metadata(std::map<std::string, std::string> patterns) {
  const std::map<std::string, std::string> lengths = {
      {"fixedLine", "9"}, {"voip", "10"}, {"tollFree", "[8-10]"},
      {"uan", "9"},       {"pager", "10"}, {"premiumRate", "9"}};
  std::string xml = "<!-- <fixedLine> in a comment is not the element -->\n<territory id=\"JP\">\n";
  for (const auto& [tag, pattern] : patterns) {
    xml += "  <" + tag + ">\n    <possibleLengths national=\"" + lengths.at(tag) +
           "\"/>\n    <nationalNumberPattern>\n      " + pattern +
           "\n    </nationalNumberPattern>\n  </" + tag + ">\n";
  }
  return xml + "</territory>\n";
}

const std::map<std::string, std::string> kPatterns = {
    {"fixedLine", "(?:\n 3[1-9]|\n 42\n )\\d{7}|6\\d?[0-8]\\d{6}"},
    {"voip", "50[1-9]\\d{7}"},
    {"tollFree", "120\\d{6}|800\\d{7}|00777\\d{3,5}"},
    {"uan", "570\\d{6}"},
    {"pager", "20\\d{8}"},
    {"premiumRate", "990\\d{6}"}};

// Patterns become prefixes with the whole length, fixed lines get the area
// of their longest geocoding prefix (finer ones an entry of their own), and
// national numbers dialled without a trunk 0 are left out.
TEST(KindsMaker, PrefixesLengthsAndAreas) {
  test::TempDir dir;
  test::WriteFile(dir / "meta.xml", Metadata(kPatterns));
  test::WriteFile(dir / "geo.txt", "# areas\n813|東京\n8131|甲区\n81422|乙町\n");
  ASSERT_EQ(Tool("kinds --release T " + (dir / "meta.xml") + " " + (dir / "geo.txt") + " " +
                 (dir / "k.txt")),
            0);
  const std::string text = test::ReadFile(dir / "k.txt");
  for (const char* line : {"VERSION=libphonenumber T / ", "\n031/10=固定 甲区\n",
                           "\n039/10=固定 東京\n", "\n042/10=固定 ？\n", "\n0422/10=固定 乙町\n",
                           "\n0618/10=固定 ？\n", "\n0501/11=IP電話 全国\n",
                           "\n0120/10=着信課金 全国\n", "\n0800/11=着信課金 全国\n",
                           "\n0570/10=統一番号 全国\n", "\n020/11=M2M 全国\n",
                           "\n0990/10=有料情報 全国\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  for (const char* line : {"\n030/", "\n0619/", "\n0500/", "\n00", "\n0120/9="})
    EXPECT_EQ(text.find(line), std::string::npos) << line;
  ASSERT_EQ(Tool("encode " + (dir / "k.txt") + " " + (dir / "k.dat")), 0);
}

TEST(KindsMaker, StopsOnWhatItCannotRead) {
  test::TempDir dir;
  test::WriteFile(dir / "geo.txt", "813|東京\n");
  auto with = [](const std::string& tag, const std::string& pattern) {
    auto p = kPatterns;
    p[tag] = pattern;
    return p;
  };
  auto without = [](const std::string& tag) {
    auto p = kPatterns;
    p.erase(tag);
    return p;
  };
  const struct {
    std::map<std::string, std::string> patterns;
    std::string message;
  } cases[] = {
      {with("voip", "50[1-9]\\d+"), "voip: an unbounded repeat"},
      {with("voip", "50[^0]\\d{7}"), "voip: a negated class"},
      {with("uan", "120\\d{6}"), "0120 of 10 digits is both"},
      {with("pager", "3\\d{9}|2\\d{9}"), ""},  // 10 national digits: no clash with 9
      {without("premiumRate"), "no <premiumRate>"},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "meta.xml", Metadata(c.patterns));
    std::string err;
    const int status = Tool("kinds --release T " + (dir / "meta.xml") + " " + (dir / "geo.txt") +
                                " " + (dir / "k.txt"),
                            &err);
    if (c.message.empty()) {
      EXPECT_EQ(status, 0) << err;
    } else {
      EXPECT_NE(status, 0) << c.message;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace nomvex
