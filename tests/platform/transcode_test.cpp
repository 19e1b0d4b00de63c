// UTF-16 <-> UTF-8 fed in blocks: a character cut between two blocks comes
// out whole, and what is no character becomes U+FFFD.
#include "platform/transcode.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace nomvex::platform
