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
    uint32_t node = roots_[count], answer = kNone;
    for (size_t i = 0; node != kNone; ++i) {
      if (nodes_[node].answer != kNone) answer = nodes_[node].answer;
      if (i == count) break;
      const unsigned d = static_cast<unsigned char>(next()) - '0';
      if (d > 9) break;
      node = nodes_[node].child[d];
    }
    return answer;
  }
  // The kind (as the operator) and the area (as the region) of an answer.
  LookupResult Answer(uint32_t answer) const { return answers_[answer]; }
  size_t answer_count() const { return answers_.size(); }

 private:
  struct Node {
    uint32_t child[10];
    uint32_t answer;
  };
  uint32_t NewNode();

  NumberTable entries_;  // owns the texts the answers point into
  std::string data_version_;
  std::vector<Node> nodes_;
  std::array<uint32_t, kMaxDigits + 1> roots_{};
  std::vector<LookupResult> answers_;
};

}  // namespace nomvex
