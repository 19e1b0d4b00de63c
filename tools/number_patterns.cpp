// The patterns are compiled to a small automaton over the ten digits; its
// sets of states, walked digit by digit, tell for each prefix whether every
// completion of the wanted length matches, none does, or it depends on
// further digits.  Only the last case is split further, so the walk stays
// small even for \d{6} tails.
#include "tools/number_patterns.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <utility>

namespace nomvex::tools {
namespace {

using Digits = unsigned;  // bit d: digit d
// Ten low bits set, one per digit 0 to 9, so \d and a class listing every digit give the same
// mask.
constexpr Digits kAnyDigit = 0x3FF;

// kSet keeps its digit mask in set; kSeq and kAlt keep their children in parts; kRepeat keeps one
// child in parts[0], to be matched between min and max times.
struct Node {
  enum Kind { kSet, kSeq, kAlt, kRepeat } kind;
  Digits set = 0;
  size_t min = 1, max = 1;
  std::vector<std::unique_ptr<Node>> parts;

  static std::unique_ptr<Node> New(Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    return node;
  }
};

class Parser {
 public:
  // Whitespace is dropped up front, so the positions in error messages count only the kept
  // characters.
  explicit Parser(std::string_view pattern) {
    for (char c : pattern)
      if (!std::isspace(static_cast<unsigned char>(c))) text_ += c;
  }

  // Fails if any step called Fail or text is left over; e.g. "12)" stops Sequence at ')' with at_
  // 2 and gives "unexpected ')' at 2 of 12)".
  std::unique_ptr<Node> Parse(std::string& error) {
    auto node = Alternatives();
    if (!error_.empty() || at_ != text_.size()) {
      error = error_.empty() ? "unexpected '" + text_.substr(at_, 1) + "'" : error_;
      error += " at " + std::to_string(at_) + " of " + text_;
      return nullptr;
    }
    return node;
  }

 private:
  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  // Keeps only the first reason and jumps to the end, so every loop guarded by at_ < text_.size()
  // stops and no later step overwrites the message.
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    at_ = text_.size();
  }
  // Returns false, with n zero, when no digit is at at_.
  bool Number(size_t& n) {
    const size_t from = at_;
    n = 0;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
      n = n * 10 + static_cast<size_t>(text_[at_++] - '0');
    return at_ > from;
  }

  // A single branch is still wrapped in kAlt, which the automaton builds with two extra states and
  // empty edges.
  std::unique_ptr<Node> Alternatives() {
    auto alt = Node::New(Node::kAlt);
    alt->parts.push_back(Sequence());
    while (Take('|')) alt->parts.push_back(Sequence());
    return alt;
  }

  // '|' and ')' are left unread for Alternatives or Atom; an empty branch yields an empty kSeq,
  // which matches the empty string.
  std::unique_ptr<Node> Sequence() {
    auto seq = Node::New(Node::kSeq);
    while (at_ < text_.size() && !Peek('|') && !Peek(')')) {
      auto atom = Atom();
      // A null atom means Fail already ran and moved at_ to the end.
      if (!atom) return seq;
      size_t min = 1, max = 1;
      if (Take('?')) {
        min = 0;
      } else if (Take('{')) {
        if (!Number(min)) {
          Fail("a repeat without its count");
          return seq;
        }
        max = min;
        // {n} leaves max equal to min; "{n,}" has no number after the comma and fails.
        if (Take(',') && !Number(max)) {
          Fail("an open-ended repeat");
          return seq;
        }
        if (!Take('}') || max < min) {
          Fail("a malformed repeat");
          return seq;
        }
      } else if (Peek('*') || Peek('+')) {
        {
          Fail("an unbounded repeat");
          return seq;
        }
      }
      // Only a real repeat gets a kRepeat wrapper; "?" becomes min 0, max 1.
      if (min != 1 || max != 1) {
        auto rep = Node::New(Node::kRepeat);
        rep->min = min;
        rep->max = max;
        rep->parts.push_back(std::move(atom));
        atom = std::move(rep);
      }
      seq->parts.push_back(std::move(atom));
    }
    return seq;
  }

  std::unique_ptr<Node> Atom() {
    if (Take('(')) {
      // "(?:" is read as a plain group; '?' followed by anything else fails.
      if (Take('?') && !Take(':')) {
          Fail("a group other than (?:...)");
          return nullptr;
        }
      auto inner = Alternatives();
      if (!Take(')')) {
          Fail("an unclosed group");
          return nullptr;
        }
      // The inner kAlt stands for the group, so a repeat after ')' wraps the whole group.
      return inner;
    }
    auto set = Node::New(Node::kSet);
    if (Take('\\')) {
      if (!Take('d')) {
          Fail("an escape other than \\d");
          return nullptr;
        }
      set->set = kAnyDigit;
    } else if (Take('[')) {
      if (Peek('^')) {
          Fail("a negated class");
          return nullptr;
        }
      while (!Take(']')) {
        if (at_ >= text_.size()) {
          Fail("an unclosed class");
          return nullptr;
        }
        if (Take('\\')) {
          if (!Take('d')) {
          Fail("an escape other than \\d");
          return nullptr;
        }
          set->set |= kAnyDigit;
          continue;
        }
        const char lo = text_[at_++];
        char hi = lo;
        // '-' makes a range only when something other than ']' follows, so in "[5-]" the '-' is
        // read as its own character and fails the digit check.
        if (Peek('-') && at_ + 1 < text_.size() && text_[at_ + 1] != ']') {
          ++at_;
          hi = text_[at_++];
        }
        // With lo at least '0', hi at most '9' and hi not below lo, every character in the range
        // is a digit; "[3-1]" fails.
        if (lo < '0' || hi > '9' || hi < lo) {
          Fail("a class of more than digits");
          return nullptr;
        }
        for (char d = lo; d <= hi; ++d) set->set |= 1u << (d - '0');
      }
    } else if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      set->set = 1u << (text_[at_++] - '0');
    } else {
      {
          Fail(at_ < text_.size() ? "'" + text_.substr(at_, 1) + "'" : "an empty atom");
          return nullptr;
        }
    }
    return set;
  }

  std::string text_;
  size_t at_ = 0;
  std::string error_;
};

// Thompson's construction: edges on digit sets and empty edges.
class Automaton {
 public:
  // start_ is state 0; the exit state Build returns for the root is the one accepting state.
  explicit Automaton(const Node& root) {
    start_ = New();
    accept_ = Build(root, start_);
  }

  using States = std::vector<bool>;

  // A state set is a flag per state number, always with the empty-edge closure applied.
  States Start() const { return Closure({start_}); }
  // Follows every edge whose mask holds digit from every state in the set; an empty result means
  // no completion can match.
  States Step(const States& from, int digit) const {
    std::vector<size_t> next;
    for (size_t s = 0; s < from.size(); ++s)
      if (from[s])
        for (const auto& [set, to] : moves_[s])
          if (set & (1u << digit)) next.push_back(to);
    return Closure(next);
  }
  bool Accepts(const States& states) const { return states[accept_]; }

 private:
  size_t New() {
    moves_.emplace_back();
    empty_.emplace_back();
    return moves_.size() - 1;
  }
  // Returns the exit state of the fragment for n, so a sequence chains fragments by passing each
  // exit on as the next from.
  size_t Build(const Node& n, size_t from) {
    switch (n.kind) {
      case Node::kSet: {
        const size_t to = New();
        moves_[from].emplace_back(n.set, to);
        return to;
      }
      case Node::kSeq:
        for (const auto& p : n.parts) from = Build(*p, from);
        return from;
      case Node::kAlt: {
        const size_t end = New();
        for (const auto& p : n.parts) {
          const size_t in = New();
          empty_[from].push_back(in);
          empty_[Build(*p, in)].push_back(end);
        }
        return end;
      }
      // The child is built min times, then max-min more copies, each exit with an empty edge to
      // end; e.g. {2,3} builds three copies, with end reached after the second and third.
      case Node::kRepeat: {
        for (size_t i = 0; i < n.min; ++i) from = Build(*n.parts[0], from);
        const size_t end = New();
        empty_[from].push_back(end);
        for (size_t i = n.min; i < n.max; ++i) {
          from = Build(*n.parts[0], from);
          empty_[from].push_back(end);
        }
        return end;
      }
    }
    return from;
  }
  // Marked states are skipped, so each state is expanded once however many edges lead to it.
  States Closure(std::vector<size_t> todo) const {
    States in(moves_.size(), false);
    while (!todo.empty()) {
      const size_t s = todo.back();
      todo.pop_back();
      if (in[s]) continue;
      in[s] = true;
      for (size_t t : empty_[s]) todo.push_back(t);
    }
    return in;
  }

  std::vector<std::vector<std::pair<Digits, size_t>>> moves_;
  std::vector<std::vector<size_t>> empty_;
  size_t start_ = 0, accept_ = 0;
};

// kAll and kNone settle a prefix; kSome means it must be split by the next digit.
enum class Cover { kNone, kAll, kSome };

class Expander {
 public:
  explicit Expander(const Automaton& a) : a_(a) {}

  // Whether the strings of `left` more digits after `states` match.
  Cover Of(const Automaton::States& states, size_t left) {
    if (left == 0) return a_.Accepts(states) ? Cover::kAll : Cover::kNone;
    // No live state can ever accept, so no further digits are tried.
    if (std::find(states.begin(), states.end(), true) == states.end()) return Cover::kNone;
    auto key = std::make_pair(states, left);
    // Memoized on state set and remaining length, so the many prefixes that reach the same states,
    // as under \d{6}, are worked out once.
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool all = true, none = true;
    for (int d = 0; d < 10; ++d) {
      const Cover c = Of(a_.Step(states, d), left - 1);
      all = all && c == Cover::kAll;
      none = none && c == Cover::kNone;
    }
    // E.g. "1\d" with 2 left at the start: digit 1 gives kAll, the other nine kNone, so the start
    // is kSome.
    const Cover c = all ? Cover::kAll : none ? Cover::kNone : Cover::kSome;
    memo_.emplace(std::move(key), c);
    return c;
  }

  // Tries digits 0 to 9 in order only when Of says kSome, which keeps the output ascending and
  // each prefix as short as it can be; "1\d" at length 2 yields just "1".
  void Emit(const std::string& prefix, const Automaton::States& states, size_t left,
            std::vector<std::string>& out) {
    switch (Of(states, left)) {
      case Cover::kNone:
        return;
      case Cover::kAll:
        out.push_back(prefix);
        return;
      case Cover::kSome:
        for (int d = 0; d < 10; ++d)
          Emit(prefix + static_cast<char>('0' + d), a_.Step(states, d), left - 1, out);
    }
  }

 private:
  // Held by reference, so the Automaton must outlive the Expander.
  const Automaton& a_;
  std::map<std::pair<Automaton::States, size_t>, Cover> memo_;
};

}  // namespace

// On a parse error prefixes is left as it was; a pattern with no match of that length gives an
// empty list and still true.
bool ExpandPattern(std::string_view pattern, size_t length, std::vector<std::string>& prefixes,
                   std::string& error) {
  Parser parser(pattern);
  const std::unique_ptr<Node> root = parser.Parse(error);
  if (!root) return false;
  const Automaton automaton(*root);
  Expander expander(automaton);
  prefixes.clear();
  // With length 0, "" is the only possible prefix, emitted when the pattern matches the empty
  // string.
  expander.Emit("", automaton.Start(), length, prefixes);
  return true;
}

// Items are numbers below 100 or "[lo-hi]" ranges, each range expanded to every length, e.g.
// "[9-11],13" gives 9, 10, 11, 13.
bool ParseLengths(std::string_view text, std::vector<size_t>& lengths) {
  lengths.clear();
  size_t at = 0;
  auto number = [&](size_t& n) {
    const size_t from = at;
    n = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
      n = n * 10 + static_cast<size_t>(text[at++] - '0');
    return at > from && n < 100;
  };
  while (at < text.size()) {
    size_t lo, hi;
    if (text[at] == '[') {
      ++at;
      if (!number(lo) || at >= text.size() || text[at++] != '-' || !number(hi) ||
          at >= text.size() || text[at++] != ']' || hi < lo)
        return false;
    } else if (!number(lo)) {
      return false;
    } else {
      hi = lo;
    }
    for (size_t n = lo; n <= hi; ++n) lengths.push_back(n);
    // After each item only a comma or the end of text may follow.
    if (at < text.size() && text[at++] != ',') return false;
  }
  // Empty text gives no lengths and so false.
  return !lengths.empty();
}

}  // namespace nomvex::tools
