// Small helpers shared by the tests: a temporary folder and whole-file I/O.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace nomvex::test {

// Names are UTF-8 in the program, also on Windows.
inline std::string Utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Code page 932 bytes of a UTF-8 literal.
inline std::string sj(std::string_view utf8) { return platform::ToCp932(utf8); }

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("nomvex-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;  // new, and ours alone
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return Utf8(path_ / PathOf(name)); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calls f(record) for each CSV record of `text`, its line end kept, byte
// by byte as RFC 4180 reads it: a line that ends inside a quoted field (one
// whose opening quote starts the field) takes the lines up to the one where
// the field closes.  A quote not closed within `limit` bytes of its
// record's start, or by the end, leaves that line, and the lines after it
// that end within the limit, as lines.
template <class F>
void ForEachRecord(std::string_view text, char delimiter, size_t limit, F f) {
  auto line_end = [&](size_t at) {
    const size_t lf = text.find('\n', at);
    return lf == text.npos ? text.size() : lf + 1;
  };
  size_t plain_until = 0;
  for (size_t at = 0; at < text.size();) {
    if (at >= plain_until) {
      enum { kStart, kField, kQuoted, kQuote } state = kStart;
      size_t i = at;
      bool closed = false;
      for (; i < text.size() && i < at + limit && !closed; ++i) {
        const char c = text[i];
        if (state == kQuoted) {
          if (c == '"') state = kQuote;
        } else if (c == '\n') {
          closed = true;
        } else if (c == delimiter) {
          state = kStart;
        } else {
          state = c == '"' && (state == kStart || state == kQuote) ? kQuoted : kField;
        }
      }
      if (closed || (i == text.size() && state != kQuoted)) {
        f(text.substr(at, i - at));
        at = i;
        continue;
      }
      if (i == text.size()) {
        plain_until = i;
      } else {
        const size_t lf = text.rfind('\n', at + limit - 1);
        plain_until = lf != text.npos && lf >= at ? lf + 1 : line_end(at);
      }
    }
    f(text.substr(at, line_end(at) - at));
    at = line_end(at);
  }
}

// Under CI=true, where scripts/deps installs every tool a test needs.
inline bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace nomvex::test

// A check that cannot run here (a tool, a locale or a right missing) is
// skipped on a developer's machine, but fails under CI=true: nothing passes
// there by skipping.
#define NOMVEX_SKIP(reason)                                                   \
  do {                                                                        \
    if (::nomvex::test::OnCi()) {                                             \
      FAIL() << (reason) << " (CI=true: no test passes by skipping)";        \
    } else {                                                                  \
      GTEST_SKIP() << (reason);                                               \
    }                                                                         \
  } while (0)
