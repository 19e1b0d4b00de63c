// The number rule byte by byte, as stated: the reference the mask scan is
// tested against.
#include "annotate/convert.h"
#include "annotate/normalize.h"
#include "annotate/scan.h"

#include <cstring>

namespace nomvex {

namespace annotation {

RunKind Plus81Kind(std::string_view text, char first7[7]) {
  size_t count;
  if (!FindPlus81Number(text, 0, Forms::kAscii, first7, count)) return RunKind::kNone;
  return Mobile(count, first7) ? RunKind::kMobile : RunKind::kOther;
}

}  // namespace annotation

using annotation::kClass;
using annotation::Plus81Kind;
using annotation::kDigit;
using annotation::kSkip;
using annotation::PostalCodeAt;
using annotation::Mobile;
using annotation::Qualifies;
using annotation::RunKind;

RunKind annotation::FindRun(std::string_view line, char first7[7], bool utf8) {
  size_t digits = 0;
  char run7[7];
  bool postal = false;  // the run is a postal code
  RunKind kind = RunKind::kNone;
  // The run ends: a mobile number decides; the first other qualifying run
  // is kept for a line without one.
  auto ended = [&]() {
    if (!Qualifies(digits, run7) || postal) return false;
    const bool mobile = Mobile(digits, run7);
    if (mobile || kind == RunKind::kNone) {
      std::memcpy(first7, run7, 7);
      kind = mobile ? RunKind::kMobile : RunKind::kOther;
    }
    return mobile;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    switch (kClass[c]) {
      case kDigit:
        if (digits == 0) postal = PostalCodeAt(line.data(), i, utf8);
        if (digits < 7) run7[digits] = static_cast<char>(c);
        ++digits;
        break;
      case kSkip:
        break;
      default:
        if (ended()) return kind;
        digits = 0;
        if (c == '+') {
          const RunKind plus = Plus81Kind(line.substr(i, annotation::kPlus81Reach), run7);
          if (plus == RunKind::kMobile || (plus == RunKind::kOther && kind == RunKind::kNone)) {
            std::memcpy(first7, run7, 7);
            if (plus == RunKind::kMobile) return plus;
            kind = plus;
          }
        }
    }
  }
  // A run still open where the line's bytes end counts as ended there.
  ended();
  return kind;
}

bool FindNumberRun(std::string_view line, char first7[7], bool utf8) {
  return annotation::FindRun(line, first7, utf8) != RunKind::kNone;
}

}  // namespace nomvex
