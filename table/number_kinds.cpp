/*
 * Loads the kinds file through NumberTable and builds one digit trie for each number length in
 * roots_. Entries with the same value text share one answer in answers_. MakeStarts then stores,
 * for every length and every second and third digit after a leading "0", where the walk stands, so
 * FindAfter0 starts at depth 3.
 */
#include "table/number_kinds.h"

#include <charconv>
#include <map>

#include "platform/files.h"

namespace nomvex {

std::string NumberKinds::PathBeside(const std::string& table_path) {
  return platform::FolderOf(table_path) + "NomvexKinds.dat";
}

// The vector's push_back may reallocate, so a reference into nodes_ held across this call would
// dangle.
uint32_t NumberKinds::NewNode() {
  Node n;
  std::fill(std::begin(n.child), std::end(n.child), kNone);
  n.answer = kNone;
  nodes_.push_back(n);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

int NumberKinds::Load(const std::string& path) {
  NumberTable entries;
  // On failure entries_ and the built tries are left as they were.
  if (int err = entries.LoadNumberTable(path)) return err;
  entries_ = std::move(entries);
  data_version_ = entries_.GetDataVersion();
  nodes_.clear();
  answers_.clear();
  roots_.fill(kNone);
  std::map<std::string_view, uint32_t> by_value;
  // Entries 0 and 1 are the header, as in the number table.  An entry that
  // is not PREFIX/DIGITS=... is passed over.
  for (size_t i = 2; i < entries_.size(); ++i) {
    const std::string_view key = entries_.key(i);
    const size_t slash = key.find('/');
    if (slash == std::string_view::npos || slash == 0) continue;
    const std::string_view prefix = key.substr(0, slash);
    size_t digits = 0;
    const char* end = key.data() + key.size();
    // "03/10" gives prefix "03" and a length of 10.
    const auto [at, ec] = std::from_chars(key.data() + slash + 1, end, digits);
    if (ec != std::errc() || at != end || digits > kMaxDigits || prefix.size() > digits ||
        prefix.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    // The views point into entries_, which the class keeps, so values that are equal share one
    // answer index.
    auto [known, added] = by_value.emplace(entries_.value(i), static_cast<uint32_t>(answers_.size()));
    if (added) answers_.push_back(SplitValue(entries_.value(i)));
    if (roots_[digits] == kNone) roots_[digits] = NewNode();
    uint32_t node = roots_[digits];
    for (char c : prefix) {
      if (nodes_[node].child[c - '0'] == kNone) {
        const uint32_t made = NewNode();  // moves nodes_
        nodes_[node].child[c - '0'] = made;
      }
      node = nodes_[node].child[c - '0'];
    }
    // A later entry with the same prefix and length overwrites the earlier one's answer.
    nodes_[node].answer = known->second;
  }
  MakeStarts();
  return 0;
}

void NumberKinds::MakeStarts() {
  for (size_t count = 0; count <= kMaxDigits; ++count) {
    for (unsigned bc = 0; bc < 100; ++bc) {
      // The first digit is always 0. For count 10 and bc 31, the walk goes root, "0", "3", "1",
      // checking the answers at depths 0 to 2 and leaving the depth-3 node for Walk, which starts
      // at i = 3.
      const unsigned digits[3] = {0, bc / 10, bc % 10};
      Start& start = starts_[count][bc];
      // Reset because Load may run again on an object already filled.
      start = Start{};
      uint32_t node = roots_[count];
      for (size_t i = 0; i < 3 && node != kNone; ++i) {
        if (nodes_[node].answer != kNone) start.answer = nodes_[node].answer;
        if (i == count) break;  // shorter than three digits: never used
        node = nodes_[node].child[digits[i]];
      }
      start.node = node;
    }
  }
}

}  // namespace nomvex
