// The kinds table as built from libphonenumber's files, checked against
// those files themselves: nothing here pins the data, so a new release needs
// no edit.  The metadata's own patterns, run by std::regex, are the oracle.
#include "table/number_kinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "tests/test_util.h"

namespace nomvex {
namespace {

using test::sj;

struct Kind {
  std::string tag, name;
  std::regex pattern;  // of the national number (without its trunk 0)
  std::vector<size_t> lengths;
  std::string example;
};

std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    size_t from = 0) {
  const size_t a = text.find(open, from);
  if (a == std::string::npos) return {};
  const size_t b = text.find(close, a + open.size());
  return text.substr(a + open.size(), b - a - open.size());
}

// The six kinds the program names, read from metadata-JP.xml.
std::vector<Kind> ReadKinds() {
  const std::string xml = test::ReadFile(NOMVEX_LPN_METADATA);
  std::vector<Kind> kinds;
  for (auto [tag, name] : std::vector<std::pair<std::string, std::string>>{
           {"fixedLine", "固定"}, {"voip", "IP電話"}, {"tollFree", "着信課金"},
           {"uan", "統一番号"}, {"pager", "M2M"}, {"premiumRate", "有料情報"}}) {
    const std::string block = Between(xml, "<" + tag + ">", "</" + tag + ">");
    std::string pattern = Between(block, "<nationalNumberPattern>", "</nationalNumberPattern>");
    std::erase_if(pattern, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    Kind k{tag, sj(name), std::regex(pattern), {}, Between(block, "<exampleNumber>", "</exampleNumber>")};
    const std::string lengths = Between(block, "national=\"", "\"");
    if (lengths[0] == '[') {
      const size_t dash = lengths.find('-');
      for (size_t n = std::stoul(lengths.substr(1)); n <= std::stoul(lengths.substr(dash + 1)); ++n)
        k.lengths.push_back(n);
    } else {
      k.lengths.push_back(std::stoul(lengths));
    }
    kinds.push_back(std::move(k));
  }
  return kinds;
}

// What the metadata says of a dialled number: the kind's name, or empty.
std::string KindByRegex(const std::vector<Kind>& kinds, const std::string& number) {
  if (number.size() < 2 || number[0] != '0' || number[1] == '0') return {};
  const std::string national = number.substr(1);
  for (const Kind& k : kinds)
    if (std::find(k.lengths.begin(), k.lengths.end(), national.size()) != k.lengths.end() &&
        std::regex_match(national, k.pattern))
      return k.name;
  return {};
}

class BuiltKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kinds_.Load(NOMVEX_BUILT_KINDS), 0);
    ASSERT_TRUE(kinds_.loaded());
  }
  std::string KindOf(const std::string& number) {
    const uint32_t a = kinds_.Find(number);
    return a == NumberKinds::kNone ? std::string() : std::string(kinds_.Answer(a).Carrier);
  }
  NumberKinds kinds_;
};

TEST_F(BuiltKinds, NamesItsRelease) {
  EXPECT_NE(kinds_.GetDataVersion().find(NOMVEX_LPN_RELEASE), std::string::npos);
}

TEST_F(BuiltKinds, EachKindsExampleNumberAnswersItsKind) {
  const std::vector<Kind> kinds = ReadKinds();
  ASSERT_EQ(kinds.size(), 6u);
  for (const Kind& k : kinds) {
    ASSERT_FALSE(k.example.empty()) << k.tag;
    EXPECT_EQ(KindOf("0" + k.example), k.name) << k.tag << " " << k.example;
  }
  // A mobile number is the number table's, not a kind.
  const std::string xml = test::ReadFile(NOMVEX_LPN_METADATA);
  const std::string mobile = Between(xml, "<exampleNumber>", "<", xml.find("<mobile>"));
  EXPECT_EQ(KindOf("0" + mobile), "") << mobile;
}

// Every area prefix answers its area, in a number that lies under no
// longer prefix and that the fixed-line pattern takes.
TEST_F(BuiltKinds, EveryGeocodingPrefixAnswersItsArea) {
  const std::vector<Kind> kinds = ReadKinds();
  std::map<std::string, std::string> areas;
  std::ifstream in(NOMVEX_LPN_GEOCODING);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t bar = line.find('|');
    areas[line.substr(2, bar - 2)] = sj(line.substr(bar + 1));
  }
  ASSERT_GT(areas.size(), 100u);
  size_t checked = 0;
  auto under_longer = [&](const std::string& prefix, const std::string& national) {
    for (size_t n = national.size(); n > prefix.size(); --n)
      if (areas.count(national.substr(0, n))) return true;
    return false;
  };
  for (const auto& [prefix, area] : areas) {
    // A fixed-line number under this prefix and no longer one.
    std::string national;
    for (int tail = 0; tail < 1000 && national.empty(); ++tail) {
      std::string tried = prefix + std::to_string(1000 + tail).substr(1) + "555555555";
      tried.resize(9);
      if (!under_longer(prefix, tried) && !KindByRegex(kinds, "0" + tried).empty())
        national = tried;
    }
    if (national.empty()) continue;
    const std::string number = "0" + national;
    ASSERT_EQ(KindByRegex(kinds, number), sj("固定")) << number;  // not another kind
    const uint32_t a = kinds_.Find(number);
    ASSERT_NE(a, NumberKinds::kNone) << number;
    EXPECT_EQ(kinds_.Answer(a).Carrier, sj("固定")) << number;
    EXPECT_EQ(kinds_.Answer(a).Region, area) << number;
    ++checked;
  }
  EXPECT_GT(checked * 10, areas.size() * 9);
}

// The prefixes compiled from the patterns give the kind the patterns give,
// for numbers of every length near the real ones and every leading digits.
TEST_F(BuiltKinds, AgreesWithThePatterns) {
  const std::vector<Kind> kinds = ReadKinds();
  std::mt19937 rng(19);
  size_t with_kind = 0;
  for (int i = 0; i < 20000; ++i) {
    const size_t length = 8 + rng() % 5;  // 8 to 12 digits, the 0 included
    std::string number = "0";
    // The first digits spread evenly over 1 to 4-digit area codes.
    const size_t lead = 1 + rng() % 4;
    for (size_t d = 1; d < length; ++d)
      number += static_cast<char>('0' + (d <= lead ? 1 + rng() % 9 : rng() % 10));
    const std::string expected = KindByRegex(kinds, number);
    with_kind += !expected.empty();
    ASSERT_EQ(KindOf(number), expected) << number;
  }
  EXPECT_GT(with_kind, 1000u);
}

// The walk over a number's first three digits, made once at load, answers
// as the whole walk does: for every "0" and two digits, at every length,
// with the rest of the digits random (one digit too long for any kind
// included).
TEST_F(BuiltKinds, FindAfter0AgreesWithFind) {
  std::mt19937 rng(23);
  size_t with_kind = 0;
  for (size_t count = 3; count <= NumberKinds::kMaxDigits + 1; ++count) {
    for (int bc = 0; bc < 100; ++bc) {
      for (int i = 0; i < 40; ++i) {
        std::string number = {'0', static_cast<char>('0' + bc / 10),
                              static_cast<char>('0' + bc % 10)};
        while (number.size() < count) number += static_cast<char>('0' + rng() % 10);
        size_t at = 3;
        const uint32_t fast = kinds_.FindAfter0(count, number[1], number[2],
                                                [&] { return number[at++]; });
        with_kind += fast != NumberKinds::kNone;
        ASSERT_EQ(fast, kinds_.Find(number)) << number;
      }
    }
  }
  EXPECT_GT(with_kind, 1000u);
}

}  // namespace
}  // namespace nomvex
