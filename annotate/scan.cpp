// The number rule byte by byte, as stated: the reference the mask scan is
// tested against.
#include "annotate/convert.h"
#include "annotate/normalize.h"
#include "annotate/scan.h"

namespace nomvex {

using annotation::kClass;
using annotation::kDigit;
using annotation::kSkip;
using annotation::PostalCodeAt;
using annotation::Qualifies;

bool FindNumberRun(std::string_view line, char first7[7], bool utf8) {
  size_t digits = 0;
  bool postal = false;  // the run is a postal code
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    switch (kClass[c]) {
      case kDigit:
        if (digits == 0) postal = PostalCodeAt(line.data(), i, utf8);
        if (digits < 7) first7[digits] = static_cast<char>(c);
        ++digits;
        break;
      case kSkip:
        break;
      default:
        if (Qualifies(digits, first7) && !postal) return true;
        digits = 0;
        if (c == '+' && FindPlus81Number(line.substr(i, annotation::kPlus81Reach), 0, Forms::kAscii,
                                         first7))
          return true;
    }
  }
  // A run still open where the line's bytes end counts as ended there.
  return Qualifies(digits, first7) && !postal;
}

}  // namespace nomvex
