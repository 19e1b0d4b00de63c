// The writing: what is appended to an annotated line (the operator and the
// region as two more fields, quoted or not, in the source's encoding).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "annotate/scan.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "table/number_kinds.h"
#include "table/number_table.h"

namespace nomvex::annotation {

// Which answer each key has, shared by the threads of one annotation: each
// key is looked up once, by whichever thread meets it first.  Entries are
// the answer's number + 1 (the last number: not found), 0 until looked up;
// a key looked up twice at once gets the same answer twice.
class KeyAnswers {
 public:
  explicit KeyAnswers(const NumberTable& table) : table_(table), answers_(kKeys, 0) {}

  const NumberTable& table() const { return table_; }
  uint32_t Known(uint32_t key) const {
    return std::atomic_ref<const uint32_t>(answers_[key]).load(std::memory_order_relaxed);
  }
  uint32_t Look(uint32_t key) {
    char digits[7];
    DigitsOf(key, digits);
    uint32_t answer = table_.LookupAnswer(std::string_view(digits, 7));
    if (answer == NumberTable::kNoAnswer) answer = static_cast<uint32_t>(table_.answer_count());
    std::atomic_ref<uint32_t>(answers_[key]).store(answer + 1, std::memory_order_relaxed);
    return answer + 1;
  }
  const uint32_t* at(uint32_t key) const { return &answers_[key]; }

 private:
  const NumberTable& table_;
  platform::BigVector<uint32_t> answers_;
};

// What is appended to a line for each number a file holds: the merged
// operator and region as two more fields, and the line end.  Each answer's
// suffix is made once, when first needed, in the source's encoding.  Every suffix is followed by at
// least kSuffixPad readable bytes, so that it can be copied in one
// fixed-size block.  One to a thread.
class Suffixes {
 public:
  static constexpr size_t kSuffixPad = 64;

  // `delimiter` parts the fields; with `all`, records without a number get
  // two empty fields (NoNumber).
  Suffixes(KeyAnswers& answers, bool quoted, bool utf8, char delimiter = ',', bool all = false)
      : answers_(answers), quoted_(quoted), utf8_(utf8), delimiter_(delimiter), all_(all),
        by_answer_(answers.table().answer_count() + 1, 0) {
    text_.assign(kSuffixPad, '\0');
    at_.push_back(0);
    // "Not found" is suffix 0, so that telling it costs one compare.
    by_answer_.back() = Make(static_cast<uint32_t>(answers.table().answer_count())) + 1;
    no_number_ = Add("", "");
  }

  // Starts fetching the answer of a key that Get will soon be asked for.
  void Prefetch(uint32_t key) const { __builtin_prefetch(answers_.at(key)); }
  // Keys are mostly new early in a file and hardly ever later: fetching
  // ahead for lookups pays only while batches still meet new ones.
  bool keys_new() const { return keys_new_; }
  void EndBatch() {
    keys_new_ = lookups_ != lookups_at_batch_;
    lookups_at_batch_ = lookups_;
  }
  // For a key not looked up yet, starts fetching what its lookup reads.
  void PrefetchLookup(uint32_t key) const {
    if (answers_.Known(key) != 0) return;
    char digits[7];
    DigitsOf(key, digits);
    answers_.table().Prefetch(std::string_view(digits, 7));
  }

  // The suffix for a key, as a number for View.
  uint32_t Get(uint32_t key) {
    uint32_t answer = answers_.Known(key);
    if (answer == 0) {
      ++lookups_;
      answer = answers_.Look(key);
    }
    uint32_t& id = by_answer_[answer - 1];
    if (id == 0) id = Make(answer - 1) + 1;
    return id - 1;
  }
  bool utf8() const { return utf8_; }
  bool all() const { return all_; }
  // Two empty fields, for a record without a number.
  uint32_t NoNumber() const { return no_number_; }
  // The header's two names, the main window's labels.
  std::string Header() const;
  // Whether a suffix is that of a number the table does not hold.
  static bool unknown(uint32_t suffix) { return suffix == 0; }
  // Valid until a Get makes a new suffix.
  std::string_view View(uint32_t suffix) const {
    return {text_.data() + at_[suffix], at_[suffix + 1] - at_[suffix]};
  }
  // The suffix of a number of another kind (--all-numbers): its kind and
  // area, made once each; kSuffixPad readable bytes follow it too.
  std::string_view KindSuffix(const NumberKinds& kinds, uint32_t answer) {
    if (answer < kind_text_.size() && !kind_text_[answer].empty())
      return std::string_view(kind_text_[answer]).substr(0, kind_size_[answer]);
    return MakeKind(kinds, answer);
  }

 private:
  // Makes the suffix of an answer (the last: not found); its number.
  uint32_t Make(uint32_t answer);
  std::string_view MakeKind(const NumberKinds& kinds, uint32_t answer);
  // Two fields as written (delimiter, quotes, encoding, line end).
  std::string Fields(std::string_view first, std::string_view second) const;
  // Keeps two fields as a new suffix; its number.
  uint32_t Add(std::string_view first, std::string_view second);

  KeyAnswers& answers_;
  const bool quoted_;
  const bool utf8_;
  const char delimiter_;
  const bool all_;
  uint32_t no_number_ = 0;
  std::vector<uint32_t> by_answer_;  // suffix + 1 (the last: not found)
  // The suffixes one after another, then the padding; suffix i spans
  // [at_[i], at_[i + 1]).
  std::string text_;
  std::vector<uint32_t> at_;
  std::vector<std::string> kind_text_;  // by answer, padded; empty until made
  std::vector<uint32_t> kind_size_;
  uint64_t lookups_ = 0;
  uint64_t lookups_at_batch_ = 0;
  bool keys_new_ = true;
};

// A short line (64 bytes readable from `line`, `length` of them its own)
// and a suffix of at most kSuffixPad bytes (that many readable), copied in
// fixed-size blocks; the output advances by their true lengths.
[[gnu::always_inline]] inline void WritePadded(platform::TextWriter& out, const char* line,
                                               uint32_t length, std::string_view suffix) {
  char* to = out.Reserve(64 + Suffixes::kSuffixPad);
  std::memcpy(to, line, 64);
  std::memcpy(to + length, suffix.data(), Suffixes::kSuffixPad);
  out.Commit(length + suffix.size());
}

}  // namespace nomvex::annotation
