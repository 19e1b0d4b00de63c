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
    const uint64_t r0 = TakeRun(digit, ender);
    if (w[__builtin_ctzll(r0)] != '0') continue;  // most runs: no number
    if (PostalCodeAt(w, static_cast<size_t>(__builtin_ctzll(r0)), utf8)) continue;
    const size_t count = static_cast<size_t>(__builtin_popcountll(r0));
    // The run's first digits, lowest bit first, found apart so that their
    // reads need not wait on each other.
    const uint64_t r1 = r0 & (r0 - 1), r2 = r1 & (r1 - 1), r3 = r2 & (r2 - 1);
    auto at = [w](uint64_t r) { return w[__builtin_ctzll(r)]; };
    uint64_t rest = r0;
    auto next = [&] {
      const char c = at(rest);
      rest &= rest - 1;
      return c;
    };
    uint32_t kind;
    if (count >= 3) {
      rest = r3;
      kind = kinds.FindAfter0(count, at(r1), at(r2), next);
    } else {
      kind = kinds.FindWith(count, next);
    }
    if (kind != NumberKinds::kNone) {
      found.kind = kind;
      return true;
    }
    if (count < 7) continue;
    const uint64_t r4 = r3 & (r3 - 1), r5 = r4 & (r4 - 1), r6 = r5 & (r5 - 1);
    const char first7[7] = {'0', at(r1), at(r2), at(r3), at(r4), at(r5), at(r6)};
    if (IsMobile(first7)) {
      found.kind = NumberKinds::kNone;
      std::memcpy(found.first7, first7, 7);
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

std::string_view AnySuffix(const AnyNumber& found, const NumberKinds* kinds, Suffixes& suffixes,
                           uint64_t& unknown) {
  if (found.kind != NumberKinds::kNone) return suffixes.KindSuffix(*kinds, found.kind);
  const uint32_t id = suffixes.Get(KeyOf(found.first7));
  unknown += Suffixes::unknown(id);
  return suffixes.View(id);
}

bool FindAnyNumber(std::string_view line, const NumberRule& rule, AnyNumber& found) {
  std::string_view text;
  if (!RuleText(line, rule, text)) return false;
  if (rule.normalize)
    return FindNormalizedNumber(text, rule.utf8, [&](std::string_view digits, size_t count) {
      return JudgeRun(*rule.kinds, digits, count, found);
    });
  return FindAnyRun(text, *rule.kinds, rule.utf8, found);
}

namespace {

// A short line found by the masks, waiting to be copied out with its
// suffix: a kind's answer, a mobile number's key, or no number (with every
// record written).  Lines are found a batch at a time while the mobile
// keys' memos are fetched, then their suffixes are found, and last the
// lines are copied out, so that no step waits on the one before it.
struct FoundAny {
  const char* line;  // 64 bytes from here are readable
  uint32_t length;   // below 64, without the line end
  uint32_t value;    // the kind's answer or the key, then the mobile suffix
  uint32_t kind;     // kKindLine, kMobileLine or kNoNumberLine
};
constexpr uint32_t kKindLine = 0, kMobileLine = 1, kNoNumberLine = 2;

[[gnu::always_inline]] inline void CopyOutAny(FoundAny* found, size_t count,
                                              const NumberKinds& kinds, Suffixes& suffixes,
                                              platform::TextWriter& out, uint64_t& unknown) {
  if (suffixes.keys_new())
    for (const FoundAny* f = found; f != found + count; ++f)
      if (f->kind == kMobileLine) suffixes.PrefetchLookup(f->value);
  for (FoundAny* f = found; f != found + count; ++f)
    if (f->kind == kMobileLine) f->value = suffixes.Get(f->value);
  suffixes.EndBatch();
  for (const FoundAny* f = found; f != found + count; ++f) {
    std::string_view suffix;
    if (f->kind == kKindLine) {
      suffix = suffixes.KindSuffix(kinds, f->value);
    } else if (f->kind == kMobileLine) {
      suffix = suffixes.View(f->value);
      unknown += Suffixes::unknown(f->value);
    } else {
      suffix = suffixes.View(suffixes.NoNumber());
    }
    if (suffix.size() <= Suffixes::kSuffixPad) [[likely]] {
      WritePadded(out, f->line, f->length, suffix);  // as the plain rule copies
    } else {
      out.Write(std::string_view(f->line, f->length));
      out.Write(suffix);
    }
  }
}

// With kColumn the number is looked for only in the rule's column.
template <bool kColumn>
[[gnu::always_inline]] inline void AllNumbersWith(std::string_view lines, const NumberRule& rule,
                                                  bool count, Suffixes& suffixes,
                                                  platform::TextWriter& out, LineCounts& total) {
  const NumberKinds& kinds = *rule.kinds;
  const char* p = lines.data();
  const size_t size = lines.size();
  // Counted here and added at the end: the output's bytes may alias the
  // caller's counts, which would then be stored line by line.
  LineCounts counts;
  constexpr size_t kBatch = 256;
  FoundAny batch[kBatch];
  size_t batched = 0;
  auto copy_out = [&] {
    CopyOutAny(batch, batched, kinds, suffixes, out, counts.unknown);
    counts.written += batched;
    batched = 0;
  };
  const bool all = suffixes.all();
  // A line with a "+" is read byte by byte, for the "+81" number it may hold.
  size_t plus = NextPlus(p, 0, size);
  for (size_t s = 0; s < size;) {
    if (batched == kBatch) copy_out();
    // A short line of the plain rule or a column: by masks, in one window.
    if (!rule.normalize && size - s >= 64) {
      const Masks m = Classify64<kColumn>(p + s, rule.delimiter);
      const size_t n = static_cast<size_t>(__builtin_ctzll(m.lf | 1ull << 63));
      uint64_t in_line = (1ull << n) - 1;
      // Quotes the masks cannot follow send the line the byte-wise way.
      if (m.lf && s + n < plus && !(kColumn && FieldsNeedBytes(m, in_line))) {
        if constexpr (kColumn) in_line = FieldBits(m, in_line, rule.column);
        AnyNumber found;
        const uint32_t length = static_cast<uint32_t>(WithoutCr(p + s, n));
        if (FirstAny(m.digit & in_line, m.other | ~in_line, p + s, rule.utf8, kinds, found)) {
          if (found.kind != NumberKinds::kNone) {
            batch[batched++] = {p + s, length, found.kind, kKindLine};
          } else {
            const uint32_t key = KeyOf(found.first7);
            batch[batched++] = {p + s, length, key, kMobileLine};
            suffixes.Prefetch(key);
          }
        } else if (all) {
          batch[batched++] = {p + s, length, 0, kNoNumberLine};
        }
        ++counts.read;
        s += n + 1;
        continue;
      }
    }
    // A long line, or one near the end of the data: the lines before it go
    // out first, then it on its own.
    const void* lf = std::memchr(p + s, '\n', size - s);
    if (!lf && size - s == 1 && p[s] == '\r') break;  // a CR at the very end is no line
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : size;
    AnyNumber found;
    const bool has =
        FindAnyNumber(std::string_view(p + s, WithoutCr(p + s, end - s)), rule, found);
    if (plus < end) plus = NextPlus(p, end + 1, size);
    if (has || all) {
      copy_out();
      const std::string_view suffix = has ? AnySuffix(found, &kinds, suffixes, counts.unknown)
                                          : suffixes.View(suffixes.NoNumber());
      out.Write(std::string_view(p + s, WithoutCr(p + s, end - s)));
      out.Write(suffix);
      ++counts.written;
    }
    ++counts.read;
    s = end + 1;
  }
  copy_out();
  if (!count) counts.read = counts.unknown = 0;
  total.Add(counts);
}

}  // namespace

NOMVEX_CLONES void AnnotateAllNumbers(std::string_view lines, const NumberRule& rule, bool count,
                                      Suffixes& suffixes, platform::TextWriter& out,
                                      LineCounts& total) {
  if (rule.column) return AllNumbersWith<true>(lines, rule, count, suffixes, out, total);
  AllNumbersWith<false>(lines, rule, count, suffixes, out, total);
}

}  // namespace nomvex::annotation
