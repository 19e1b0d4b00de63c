// The number rule byte by byte, as stated: the reference the mask scan is
// tested against.
#include "annotate/convert.h"
#include "annotate/scan.h"

namespace nomvex {

using annotation::kClass;
using annotation::kDigit;
using annotation::kSkip;
using annotation::Qualifies;

bool FindNumberRun(std::string_view line, char first7[7]) {
  size_t digits = 0;
  for (unsigned char c : line) {
    switch (kClass[c]) {
      case kDigit:
        if (digits < 7) first7[digits] = static_cast<char>(c);
        ++digits;
        break;
      case kSkip:
        break;
      default:
        if (Qualifies(digits, first7)) return true;
        digits = 0;
    }
  }
  // A run still open where the line's bytes end counts as ended there.
  return Qualifies(digits, first7);
}

}  // namespace nomvex
