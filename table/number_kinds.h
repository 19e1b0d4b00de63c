// The kinds of Japanese numbers that are not mobile numbers (NomvexKinds.dat,
// beside the number table): fixed lines with their area, IP phones,
// toll-free, unified, M2M and premium-rate numbers.  Made at build time from
// libphonenumber's metadata and geocoding data; each entry is a prefix of
// the dialled number and its whole length in digits, and the longest prefix
// among those of a number's length decides.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/number_table.h"

namespace nomvex {

class NumberKinds {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Longer numbers have no kind: no Japanese number is dialled with more.
  static constexpr size_t kMaxDigits = 16;

  // The file's name beside a number table at `table_path`.
  static std::string PathBeside(const std::string& table_path);

  // Replaces the kinds with the file's; 0 or the errno of the failure.  A
  // file with no data version, or no entry, leaves loaded() false.
  int Load(const std::string& path);
  bool loaded() const { return !nodes_.empty() && !data_version_.empty(); }
  const std::string& GetDataVersion() const { return data_version_; }
  // ShortTableNote of the file: empty unless it holds fewer entries than
  // its data version names.
  std::string ShortNote() const { return ShortTableNote(entries_); }

  // The answer for a number's digits, its leading "0" included, or kNone.
  uint32_t Find(std::string_view digits) const {
    size_t i = 0;
    return FindWith(digits.size(), [&] { return digits[i++]; });
  }
  // The same for a number of `count` digits that `next()` gives one by one,
  // as far as the prefixes go.
  template <class Next>
  [[gnu::always_inline]] uint32_t FindWith(size_t count, Next next) const {
    if (count > kMaxDigits) return kNone;
    return Walk(roots_[count], kNone, 0, count, next);
  }
  // The same for a number of at least three digits, all of them digits,
  // that begins "0" and then `second` and `third`: `next()` gives its
  // fourth digit on.  The walk over the first three digits is made once at
  // load, so that a number no kind begins as (a mobile one, mostly) costs
  // one look.
  template <class Next>
  [[gnu::always_inline]] uint32_t FindAfter0(size_t count, char second, char third,
                                             Next next) const {
    if (count > kMaxDigits) return kNone;
    const unsigned bc = (static_cast<unsigned char>(second) - '0') * 10u +
                        (static_cast<unsigned char>(third) - '0');
    const Start start = starts_[count][bc];
    return Walk(start.node, start.answer, 3, count, next);
  }
  // The kind (as the operator) and the area (as the region) of an answer.
  LookupResult Answer(uint32_t answer) const { return answers_[answer]; }
  size_t answer_count() const { return answers_.size(); }

 private:
  struct Node {
    uint32_t child[10];
    uint32_t answer;
  };
  // Where the walk stands after a number's first three digits, "0" and two.
  struct Start {
    uint32_t node = kNone;
    uint32_t answer = kNone;  // the last met on the way
  };
  // From `node`, the depth-`i` node of a number of `count` digits, with the
  // longest answer met so far.
  template <class Next>
  [[gnu::always_inline]] uint32_t Walk(uint32_t node, uint32_t answer, size_t i, size_t count,
                                       Next& next) const {
    for (; node != kNone; ++i) {
      if (nodes_[node].answer != kNone) answer = nodes_[node].answer;
      if (i == count) break;
      const unsigned d = static_cast<unsigned char>(next()) - '0';
      if (d > 9) break;
      node = nodes_[node].child[d];
    }
    return answer;
  }
  uint32_t NewNode();
  void MakeStarts();

  NumberTable entries_;  // owns the texts the answers point into
  std::string data_version_;
  std::vector<Node> nodes_;
  std::array<uint32_t, kMaxDigits + 1> roots_{};
  std::vector<LookupResult> answers_;
  std::array<std::array<Start, 100>, kMaxDigits + 1> starts_{};  // by count, then digits 2-3
};

}  // namespace nomvex
