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
  const std::string_view q = quoted_ ? "\"" : "";
  std::string fields;
  fields.append(",").append(q).append(r.Carrier).append(q);
  fields.append(",").append(q).append(r.Region).append(q).append("\n");
  if (utf8_) fields = platform::FromCp932(fields);
  text_.insert(text_.size() - kSuffixPad, platform::ToTextMode(fields));
  at_.push_back(static_cast<uint32_t>(text_.size() - kSuffixPad));
  return static_cast<uint32_t>(at_.size() - 2);
}

}  // namespace nomvex::annotation
