/*
 * Builds the kinds table text from the metadata XML and the geocoding file. XML comments are cut
 * out first. The geocoding lines become a map from national prefix to area. For each kind in
 * kKinds and each national length it lists, the kind's pattern is expanded into prefixes. Each
 * prefix is keyed by its whole digit count and its prefix with the trunk 0, and a fixed line's key
 * gets its longest-prefix area. An owner map rejects any key, or any prefix under a shorter key of
 * the same length, that two kinds claim. Only when all input has been checked is the output file
 * opened and written.
 */
#include "tools/kinds_maker.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "tools/number_patterns.h"

namespace nomvex::tools {
namespace {

// The kinds of metadata-JP.xml that are annotated, with the words users
// know them by.  Mobile numbers are the number table's; personal numbers
// (0600) are hardly used and are left out.  A fixed line's region is its
// area.
struct Kind {
  // tag is the metadata element to read; name is the first word of each value written for it.
  std::string_view tag, name;
};
// The order decides how a clash is reported: the kind met first is named first after "is both", as
// in "0120 of 10 digits is both tollFree and uan".
constexpr Kind kKinds[] = {
    {"fixedLine", "固定"},     {"voip", "IP電話"},   {"tollFree", "着信課金"},
    {"uan", "統一番号"},       {"pager", "M2M"},     {"premiumRate", "有料情報"},
};
constexpr std::string_view kNationwide = "全国";
constexpr std::string_view kNoArea = "？";

// Always returns 1, so that callers can write return Fail(...).
int Fail(const std::string& where, const std::string& why) {
  std::cerr << "nomvex-table: " << where << ": " << why << "\n";
  return 1;
}

// False when the file cannot be opened or the read fails badly; an empty file gives empty text and
// true.
bool ReadAll(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

// The text between the first <tag> and the </tag> after it.
bool Element(std::string_view xml, std::string_view tag, std::string_view& inner) {
  // A plain text search: the opening tag must carry no attributes, and the close is looked for
  // only after the open. For example, tag b in "<a><b>x</b></a>" gives "x".
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  const size_t a = xml.find(open);
  if (a == std::string_view::npos) return false;
  const size_t b = xml.find(close, a);
  if (b == std::string_view::npos) return false;
  inner = xml.substr(a + open.size(), b - a - open.size());
  return true;
}

// Takes the first name=" anywhere in xml, nested elements included, and returns the text up to the
// next quote without unescaping.
bool Attribute(std::string_view xml, std::string_view name, std::string_view& value) {
  const std::string key = std::string(name) + "=\"";
  const size_t a = xml.find(key);
  if (a == std::string_view::npos) return false;
  const size_t b = xml.find('"', a + key.size());
  if (b == std::string_view::npos) return false;
  value = xml.substr(a + key.size(), b - a - key.size());
  return true;
}

}  // namespace

int GenerateKinds(const std::string& release, const std::string& metadata_path,
                  const std::string& geocoding_path, const std::string& out_path) {
  std::string xml;
  if (!ReadAll(metadata_path, xml)) return Fail(metadata_path, std::strerror(errno));
  // Comments may quote tags; none are wanted.
  for (size_t a; (a = xml.find("<!--")) != std::string::npos;) {
    const size_t b = xml.find("-->", a);
    xml.erase(a, b == std::string::npos ? std::string::npos : b + 3 - a);
  }

  // Areas by national prefix (the digits after the trunk 0).
  std::map<std::string, std::string> areas;
  {
    std::ifstream in(geocoding_path, std::ios::binary);
    if (!in) return Fail(geocoding_path, std::strerror(errno));
    std::string line;
    // Blank and comment lines are counted too, so that each message names the line as it stands in
    // the file.
    for (size_t line_no = 1; std::getline(in, line); ++line_no) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      const size_t bar = line.find('|');
      const std::string digits = line.substr(0, bar);
      const std::string where = geocoding_path + ":" + std::to_string(line_no);
      // Needs at least one digit after 81, a non-empty area, and no space from the bar on.
      if (bar == std::string::npos || bar + 1 == line.size() || digits.size() < 3 ||
          digits.compare(0, 2, "81") != 0 ||
          digits.find_first_not_of("0123456789") != std::string::npos ||
          line.find(' ', bar) != std::string::npos)
        return Fail(where, "not a line of the form 81PREFIX|Area: " + line);
      // The key drops the 81, so 8131|甲区 is stored under "31".
      if (!areas.emplace(digits.substr(2), line.substr(bar + 1)).second)
        return Fail(where, "prefix " + digits + " given twice");
    }
    if (in.bad()) return Fail(geocoding_path, "cannot be read");
  }
  // Tries ever shorter prefixes of national. With areas 3, 31 and 422, "42" finds neither "42" nor
  // "4" and so gets ？.
  auto area_of = [&](const std::string& national) -> std::string_view {
    for (size_t n = national.size(); n > 0; --n)
      if (auto it = areas.find(national.substr(0, n)); it != areas.end()) return it->second;
    return kNoArea;
  };

  // (digits with the trunk 0, prefix with it) -> value; longest prefix wins.
  std::map<std::pair<size_t, std::string>, std::string> entries;
  std::map<std::pair<size_t, std::string>, std::string_view> owner;  // for conflicts
  size_t unplaced = 0;  // fixed-line prefixes without an area
  for (const Kind& kind : kKinds) {
    std::string_view block, pattern, lengths_text;
    std::vector<size_t> lengths;
    // Every kind in kKinds must be present; a missing one stops the whole run.
    if (!Element(xml, kind.tag, block) || !Element(block, "nationalNumberPattern", pattern) ||
        !Attribute(block, "national", lengths_text) || !ParseLengths(lengths_text, lengths))
      return Fail(metadata_path, "no <" + std::string(kind.tag) +
                                     "> with a nationalNumberPattern and possibleLengths");
    const bool fixed = kind.tag == "fixedLine";
    // These are national lengths without the trunk 0, so 9 is written as /10.
    for (size_t length : lengths) {
      std::vector<std::string> prefixes;
      std::string error;
      if (!ExpandPattern(pattern, length, prefixes, error))
        return Fail(metadata_path, std::string(kind.tag) + ": " + error);
      std::vector<std::string> wanted;
      for (const std::string& p : prefixes) {
        // An empty prefix covers every number of this length. It is replaced by the nine digits 1
        // to 9, so that numbers beginning 0 stay out.
        if (p.empty()) {
          for (char d = '1'; d <= '9'; ++d) wanted.emplace_back(1, d);
        } else if (p[0] != '0') {
          // A national number beginning 0 (0037, 0077...) is dialled as it
          // stands, without a trunk 0; such numbers are not looked for.
          wanted.push_back(p);
        }
      }
      if (fixed) {
        // Where an area prefix is finer than the pattern's, it gets its own
        // entry, so that the longest prefix gives the area.
        std::vector<std::string> finer;
        // In the test data, area 422 lies under the pattern prefix 42, so it becomes 0422/10 with
        // 乙町 while 042/10 keeps ？.
        for (const auto& [national, area] : areas)
          for (const std::string& p : wanted)
            if (national.size() > p.size() && national.compare(0, p.size(), p) == 0)
              finer.push_back(national);
        wanted.insert(wanted.end(), finer.begin(), finer.end());
      }
      for (const std::string& p : wanted) {
        std::string value(kind.name);
        if (fixed) {
          const std::string_view area = area_of(p);
          // Counted only to decide whether the header explains ？.
          unplaced += area == kNoArea;
          value.append(" ").append(area);
        } else {
          value.append(" ").append(kNationwide);
        }
        // The map orders keys by digit count and then by prefix, so the output is grouped by
        // length.
        const auto key = std::make_pair(length + 1, "0" + p);
        // The same key from the same kind, such as a finer area prefix reached twice, is accepted;
        // from another kind it fails.
        if (auto [it, added] = owner.emplace(key, kind.tag); !added && it->second != kind.tag)
          return Fail(metadata_path, "0" + p + " of " + std::to_string(length + 1) +
                                         " digits is both " + std::string(it->second) +
                                         " and " + std::string(kind.tag));
        entries[key] = value;
      }
    }
  }
  // A prefix owned by one kind may lie under a shorter one of another kind.
  for (const auto& [key, tag] : owner)
    for (size_t n = 2; n < key.second.size(); ++n)
      if (auto it = owner.find({key.first, key.second.substr(0, n)});
          it != owner.end() && it->second != tag)
        return Fail(metadata_path, key.second + " of " + std::to_string(key.first) +
                                       " digits is both " + std::string(it->second) + " and " +
                                       std::string(tag));

  std::ostringstream out;
  out << "; Nomvex kinds table: the kind of a Japanese number that is not a mobile\n"
      << "; number, and a fixed line's area.  Made by nomvex-table kinds from\n"
      << "; libphonenumber " << release << ", metadata and geocoding data for Japan\n"
      << "; (data/libphonenumber/, Apache License 2.0; see data/NOTICE).\n"
      << "; A number of exactly DIGITS digits (its leading 0 included) that begins\n"
      << "; with PREFIX is of KIND, in AREA; the longest prefix wins.\n";
  if (unplaced) out << "; A fixed line whose number no area prefix covers has the area ？.\n";
  // The count is of prefix and length pairs, not of numbers.
  out << "VERSION=libphonenumber " << release << " / " << entries.size() << "\n"
      << "FORMAT=PREFIX/DIGITS=KIND AREA\n";
  for (const auto& [key, value] : entries)
    out << key.second << "/" << key.first << "=" << value << "\n";
  // The file is opened only here, so every earlier failure leaves out_path untouched.
  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  // Checked after close, so that errors in the final flush are reported as well.
  if (!file) return Fail(out_path, "cannot be written");
  return 0;
}

}  // namespace nomvex::tools
