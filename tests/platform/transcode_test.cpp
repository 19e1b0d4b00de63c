// UTF-16 <-> UTF-8 fed in blocks: a character cut between two blocks comes
// out whole, and what is no character becomes U+FFFD.
#include "platform/transcode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <iconv.h>
#endif

namespace nomvex::platform {
namespace {

std::string Convert(ByteFilter& filter, std::string_view in, size_t split) {
  std::string out;
  filter.Convert(in.substr(0, split), false, out);
  filter.Convert(in.substr(split), false, out);
  filter.Convert({}, true, out);
  return out;
}

TEST(Transcode, BlocksCutAnywhereGiveWholeCharacters) {
  // ASCII, kana, a character outside the BMP (a surrogate pair), CR LF.
  const std::string utf8 = "a,山田\t𠮷\r\n";
  const std::string le("a\0,\0q\x5C" "0u\t\0\x42\xD8\xB7\xDF\r\0\n\0", 18);
  std::string be;
  for (size_t i = 0; i < le.size(); i += 2) be += std::string{le[i + 1], le[i]};
  for (size_t split = 0; split <= le.size(); ++split) {
    EXPECT_EQ(Convert(*Utf16ToUtf8(false), le, split), utf8) << split;
    EXPECT_EQ(Convert(*Utf16ToUtf8(true), be, split), utf8) << split;
  }
  for (size_t split = 0; split <= utf8.size(); ++split) {
    EXPECT_EQ(Convert(*Utf8ToUtf16(false), utf8, split), le) << split;
    EXPECT_EQ(Convert(*Utf8ToUtf16(true), utf8, split), be) << split;
  }
}

TEST(Transcode, WhatIsNoCharacterBecomesReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } from_le[] = {
      {std::string("\x42\xD8" "a\0", 4), fffd + "a"},  // a high surrogate alone
      {std::string("\xB7\xDF", 2), fffd},              // a low one alone
      {std::string("a\0b", 3), "a" + fffd},            // an odd byte at the end
      {std::string("\x42\xD8", 2), fffd},              // cut by the end of the data
  };
  for (const Case& c : from_le) {
    std::string out;
    Utf16ToUtf8(false)->Convert(c.in, true, out);
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
  }
  std::string out;
  Utf8ToUtf16(false)->Convert("a\xFF" "b\xE5\xB1", true, out);
  EXPECT_EQ(out, std::string("a\0\xFD\xFF" "b\0\xFD\xFF", 8));
}

#ifndef _WIN32
// What a block's conversion gave when iconv made all of it, the reference
// for text that is not well formed: U+FFFD for each unit or byte it
// refuses, one for a character cut by the end of the data.
class IconvReference : public ByteFilter {
 public:
  IconvReference(const char* to, const char* from, size_t unit, std::string_view replacement)
      : cd_(iconv_open(to, from)), unit_(unit), replacement_(replacement) {}
  ~IconvReference() override { iconv_close(cd_); }
  void Convert(std::string_view in, bool last, std::string& out) override {
    pending_.append(in);
    char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
      std::string buf(left * 2 + 16, '\0');
      char* dst = buf.data();
      size_t room = buf.size();
      const size_t rc = iconv(cd_, &p, &left, &dst, &room);
      const int err = errno;
      out.append(buf.data(), buf.size() - room);
      if (rc != static_cast<size_t>(-1) || err == E2BIG) continue;
      if (err == EINVAL && !last) break;
      out.append(replacement_);
      const size_t skip = err == EINVAL ? left : std::min(unit_, left);
      p += skip;
      left -= skip;
    }
    pending_.erase(0, pending_.size() - left);
  }

 private:
  iconv_t cd_;
  size_t unit_;
  std::string_view replacement_;
  std::string pending_;
};

// Random text made of pieces that matter to the conversion, fed in blocks
// cut at random: the result must be iconv's, byte for byte.
void ExpectAsIconv(const std::vector<std::string>& pieces, bool from_utf16, bool big_endian) {
  std::mt19937 rng(from_utf16 * 2 + big_endian);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Now and then a text longer than the slices the conversion goes by.
    const bool long_text = round % 20 == 0;
    const int count = long_text ? 3000 : static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[rng() % pieces.size()];
      // Runs of the first piece (ASCII), long enough for the wide steps.
      if (rng() % 4 == 0)
        for (int k = static_cast<int>(rng() % 40); k > 0; --k) piece += pieces[0];
      if (from_utf16 && big_endian)
        for (size_t k = 0; k + 1 < piece.size(); k += 2) std::swap(piece[k], piece[k + 1]);
      text += piece;
    }
    const char* utf16 = big_endian ? "UTF-16BE" : "UTF-16LE";
    const auto ours = from_utf16 ? Utf16ToUtf8(big_endian) : Utf8ToUtf16(big_endian);
    IconvReference reference(from_utf16 ? "UTF-8" : utf16, from_utf16 ? utf16 : "UTF-8",
                             from_utf16 ? 2 : 1,
                             from_utf16 ? "\xEF\xBF\xBD" : big_endian ? "\xFF\xFD" : "\xFD\xFF");
    std::string got, want;
    for (size_t at = 0; at < text.size();) {
      const size_t n = std::min(text.size() - at, size_t{rng() % (long_text ? 20000 : 70)});
      ours->Convert(std::string_view(text).substr(at, n), false, got);
      reference.Convert(std::string_view(text).substr(at, n), false, want);
      at += n;
    }
    ours->Convert({}, true, got);
    reference.Convert({}, true, want);
    ASSERT_EQ(got, want) << ::testing::PrintToString(text);
  }
}

TEST(Transcode, AgreesWithIconvOnAnyText) {
  // UTF-16LE units: ASCII, two and three bytes in UTF-8, a pair, surrogates
  // alone, the noncharacters, a BOM, an odd byte.
  const std::vector<std::string> utf16 = {
      std::string("a\0", 2),   std::string("\r\0\n\0", 4), std::string("\xE9\0", 2),
      std::string("\xFF\x07", 2), std::string("q\x5C", 2),  std::string("\x42\xD8\xB7\xDF", 4),
      std::string("\x42\xD8", 2), std::string("\xFF\xDB", 2), std::string("\xB7\xDF", 2),
      std::string("\0\xDC", 2), std::string("\xFE\xFF", 2), std::string("\xFF\xFF", 2),
      std::string("\xFF\xFE", 2), std::string("\0\xE0", 2), std::string("x", 1)};
  // UTF-8: valid characters of each length and their edges, then trail
  // bytes alone, overlong forms, surrogates, past U+10FFFF, cut sequences.
  const std::vector<std::string> utf8 = {
      "a", "\r\n", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE5\xB1\xB1", "\xEF\xBF\xBF",
      "\xED\x9F\xBF", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF",
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
      "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80", "\xFE", "\xFF", "\xC3", "\xE5\xB1", "\xF0\x90\x80", "\xE5"};
  for (bool big_endian : {false, true}) {
    ExpectAsIconv(utf16, true, big_endian);
    ExpectAsIconv(utf8, false, big_endian);
  }
}
#endif

}  // namespace
}  // namespace nomvex::platform
