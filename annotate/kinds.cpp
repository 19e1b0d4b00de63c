// --all-numbers: every run of digits that begins with "0" is judged whole,
// so that a fixed line's area code of one to four digits is read from the
// whole number, not from its first seven digits.
#include "annotate/kinds.h"

#include <algorithm>
#include <cstring>

#include "annotate/normalize.h"
#include "annotate/scan.h"

namespace nomvex::annotation {
namespace {

constexpr size_t kKept = NumberKinds::kMaxDigits;

// A mobile block: 060, 070, 080 or 090, as the plain rule has them, so that
// a mobile line reads as it does without --all-numbers (090-0xxx included:
// an unknown mobile, not no number).  0800 is toll-free and 0600 personal
// numbers: neither is a mobile block.
inline bool IsMobile(const char* d) {
  return d[1] >= '6' && d[1] <= '9' && d[2] == '0' &&
         !(d[3] == '0' && (d[1] == '8' || d[1] == '6'));
}

// The plain rule's runs (quotes and hyphens skipped), byte by byte, with
// its "+81" numbers and postal codes, as FindNumberRun has them.
bool FindAnyRun(std::string_view text, const NumberKinds& kinds, bool utf8, AnyNumber& found) {
  char digits[kKept];
  size_t count = 0;
  bool postal = false;  // the run follows "〒"
  auto judge = [&] {
    return count > 0 && !postal &&
           JudgeRun(kinds, std::string_view(digits, std::min(count, kKept)), count, found);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (kClass[c]) {
      case kDigit:
        if (count == 0) postal = PostalCodeAt(text.data(), i, utf8);
        if (count < kKept) digits[count] = static_cast<char>(c);
        ++count;
        break;
      case kSkip:
        break;
      default:
        if (judge()) return true;
        count = 0;
        if (c == '+' && FindPlus81Number(text.substr(i, kPlus81Reach), 0, Forms::kAscii,
                                         [&](std::string_view number, size_t n) {
                                           return JudgeRun(kinds, number, n, found);
                                         }))
          return true;
    }
  }
  return judge();  // a run open where the text ends counts as ended there
}

// The same for a line that lies whole in one window (the masks as TakeRun
// has them).  The digits are read from the masks only as far as the kinds'
// prefixes and the mobile rule look.
[[gnu::always_inline]] inline bool FirstAny(uint64_t digit, uint64_t ender, const char* w,
                                            bool utf8, const NumberKinds& kinds,
                                            AnyNumber& found) {
  while (digit) {
    const uint64_t run = TakeRun(digit, ender);
    if (w[__builtin_ctzll(run)] != '0') continue;  // most runs: no number
    if (PostalCodeAt(w, static_cast<size_t>(__builtin_ctzll(run)), utf8)) continue;
    const size_t count = static_cast<size_t>(__builtin_popcountll(run));
    uint64_t rest = run;
    auto next = [&] {
      const char c = w[__builtin_ctzll(rest)];
      rest &= rest - 1;
      return c;
    };
    if (const uint32_t kind = kinds.FindWith(count, next); kind != NumberKinds::kNone) {
      found.kind = kind;
      return true;
    }
    if (count < 7) continue;
    rest = run;
    for (char& d : found.first7) d = next();
    if (IsMobile(found.first7)) {
      found.kind = NumberKinds::kNone;
      return true;
    }
  }
  return false;
}

}  // namespace

bool JudgeRun(const NumberKinds& kinds, std::string_view digits, size_t count, AnyNumber& found) {
  if (count == 0 || digits[0] != '0') return false;
  if (count == digits.size()) {
    if (const uint32_t kind = kinds.Find(digits); kind != NumberKinds::kNone) {
      found.kind = kind;
      return true;
    }
  }
  if (count >= 7 && IsMobile(digits.data())) {
    found.kind = NumberKinds::kNone;
    std::memcpy(found.first7, digits.data(), 7);
    return true;
  }
  return false;
}

bool FindAnyNumber(std::string_view line, const NumberRule& rule, AnyNumber& found) {
  std::string_view text = line;
  if (rule.column > 0) {
    if (!CsvField(line, rule.column, text, rule.delimiter)) return false;
    text = text.substr(0, text.find(" ::: "));  // of several numbers, the first
  }
  if (rule.normalize)
    return FindNormalizedNumber(text, rule.utf8, [&](std::string_view digits, size_t count) {
      return JudgeRun(*rule.kinds, digits, count, found);
    });
  return FindAnyRun(text, *rule.kinds, rule.utf8, found);
}

NOMVEX_CLONES void AnnotateAllNumbers(std::string_view lines, const NumberRule& rule, bool count,
                                      Suffixes& suffixes, platform::TextWriter& out,
                                      LineCounts& total) {
  const NumberKinds& kinds = *rule.kinds;
  const char* p = lines.data();
  const size_t size = lines.size();
  LineCounts counts;
  // A line with a "+" is read byte by byte, for the "+81" number it may hold.
  size_t plus = NextPlus(p, 0, size);
  for (size_t s = 0; s < size;) {
    AnyNumber found;
    bool has = false;
    size_t end = size;  // of the line, at its LF or the end of the data
    // A short line of the plain rule or a column: by masks, in one window.
    bool in_window = false;
    if (!rule.normalize && size - s >= 64) {
      const Masks m = rule.column ? Classify64<true>(p + s, rule.delimiter) : Classify64(p + s);
      const size_t n = static_cast<size_t>(__builtin_ctzll(m.lf | 1ull << 63));
      uint64_t in_line = (1ull << n) - 1;
      // Quotes the masks cannot follow send the line the byte-wise way.
      if (m.lf && s + n < plus && !(rule.column && FieldsNeedBytes(m, in_line))) {
        if (rule.column) in_line = FieldBits(m, in_line, rule.column);
        has = FirstAny(m.digit & in_line, m.other | ~in_line, p + s, rule.utf8, kinds, found);
        end = s + n;
        in_window = true;
      }
    }
    if (!in_window) {
      const void* lf = std::memchr(p + s, '\n', size - s);
      if (!lf && size - s == 1 && p[s] == '\r') break;  // a CR at the very end is no line
      end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : size;
      has = FindAnyNumber(std::string_view(p + s, WithoutCr(p + s, end - s)), rule, found);
      if (plus < end) plus = NextPlus(p, end + 1, size);
    }
    if (has) {
      std::string_view suffix;
      if (found.kind != NumberKinds::kNone) {
        suffix = suffixes.KindSuffix(kinds, found.kind);
      } else {
        const uint32_t id = suffixes.Get(KeyOf(found.first7));
        suffix = suffixes.View(id);
        counts.unknown += Suffixes::unknown(id);
      }
      const size_t length = WithoutCr(p + s, end - s);
      if (in_window && suffix.size() <= Suffixes::kSuffixPad) {
        // The line and the padded suffix in fixed-size blocks, as the plain
        // rule copies them.
        char* to = out.Reserve(64 + Suffixes::kSuffixPad);
        std::memcpy(to, p + s, 64);
        std::memcpy(to + length, suffix.data(), Suffixes::kSuffixPad);
        out.Commit(length + suffix.size());
      } else {
        out.Write(std::string_view(p + s, length));
        out.Write(suffix);
      }
      ++counts.written;
    } else if (suffixes.all()) {
      out.Write(std::string_view(p + s, WithoutCr(p + s, end - s)));
      out.Write(suffixes.View(suffixes.NoNumber()));
      ++counts.written;
    }
    ++counts.read;
    s = end + 1;
  }
  if (!count) counts.read = counts.unknown = 0;
  total.Add(counts);
}

}  // namespace nomvex::annotation
