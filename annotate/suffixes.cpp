// Making an answer's suffix: the merged operator and region, quoted when the
// source is, converted once to the source's encoding and to text mode.
#include "annotate/suffixes.h"

#include "examine/rules.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace nomvex::annotation {
namespace {

// The two fields and the line end, as the source writes them.
std::string Fields(const LookupResult& r, bool quoted, bool utf8) {
  const std::string_view q = quoted ? "\"" : "";
  std::string fields;
  fields.append(",").append(q).append(r.Carrier).append(q);
  fields.append(",").append(q).append(r.Region).append(q).append("\n");
  if (utf8) fields = platform::FromCp932(fields);
  return platform::ToTextMode(fields);
}

}  // namespace

uint32_t Suffixes::Make(uint32_t answer) {
  const NumberTable& table = answers_.table();
  LookupResult r = answer < table.answer_count() ? table.Answer(answer)
                                                 : table.Answer(NumberTable::kNoAnswer);
  MergeOperator(r.Carrier, r.Region);
  text_.insert(text_.size() - kSuffixPad, Fields(r, quoted_, utf8_));
  at_.push_back(static_cast<uint32_t>(text_.size() - kSuffixPad));
  return static_cast<uint32_t>(at_.size() - 2);
}

std::string_view Suffixes::MakeKind(const NumberKinds& kinds, uint32_t answer) {
  if (kind_text_.size() <= answer) {
    kind_text_.resize(kinds.answer_count());
    kind_size_.resize(kinds.answer_count());
  }
  std::string text = Fields(kinds.Answer(answer), quoted_, utf8_);
  kind_size_[answer] = static_cast<uint32_t>(text.size());
  kind_text_[answer] = text + std::string(kSuffixPad, '\0');
  return std::string_view(kind_text_[answer]).substr(0, text.size());
}

}  // namespace nomvex::annotation
