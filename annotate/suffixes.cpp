// Making an answer's suffix: the merged operator and region, quoted when the
// source is, converted once to the source's encoding and to text mode.
#include "annotate/suffixes.h"

#include "examine/rules.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace nomvex::annotation {

uint32_t Suffixes::Make(uint32_t answer) {
  const NumberTable& table = answers_.table();
  LookupResult r = answer < table.answer_count() ? table.Answer(answer)
                                                 : table.Answer(NumberTable::kNoAnswer);
  MergeOperator(r.Carrier, r.Region);
  return Add(r.Carrier, r.Region);
}

std::string Suffixes::Fields(std::string_view first, std::string_view second) const {
  const std::string_view q = quoted_ ? "\"" : "";
  std::string fields;
  fields.append(1, delimiter_).append(q).append(first).append(q);
  fields.append(1, delimiter_).append(q).append(second).append(q).append("\n");
  if (utf8_) fields = platform::FromCp932(fields);
  return platform::ToTextMode(fields);
}

// The new fields go in before the trailing kSuffixPad padding, which so stays at the end; at_
// starts as {0}, so after the first Add it is {0, n} and the returned number is 0.
uint32_t Suffixes::Add(std::string_view first, std::string_view second) {
  text_.insert(text_.size() - kSuffixPad, Fields(first, second));
  at_.push_back(static_cast<uint32_t>(text_.size() - kSuffixPad));
  return static_cast<uint32_t>(at_.size() - 2);
}

// Grows both vectors to the kinds' answer count when the answer lies past them; the stored copy
// carries kSuffixPad zero bytes for fixed-size copies, which the returned view leaves out.
std::string_view Suffixes::MakeKind(const NumberKinds& kinds, uint32_t answer) {
  if (kind_text_.size() <= answer) {
    kind_text_.resize(kinds.answer_count());
    kind_size_.resize(kinds.answer_count());
  }
  const LookupResult r = kinds.Answer(answer);
  std::string text = Fields(r.Carrier, r.Region);
  kind_size_[answer] = static_cast<uint32_t>(text.size());
  kind_text_[answer] = text + std::string(kSuffixPad, '\0');
  return std::string_view(kind_text_[answer]).substr(0, text.size());
}

// The names are turned into CP932 first because Fields takes its input as CP932 and converts it to
// UTF-8 only for UTF-8 sources.
std::string Suffixes::Header() const {
  return Fields(platform::ToCp932("事業者名"), platform::ToCp932("地方"));
}

}  // namespace nomvex::annotation
