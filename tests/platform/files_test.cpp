#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/codepage.h"
#include "platform/memory.h"
#include "tests/test_util.h"

namespace nomvex::platform {
namespace {

TEST(TextReader, LinesOfAnyLengthAcrossBlocksWithEveryByteAsItIs) {
  // What a CR or a 0x1A means is the caller's to decide: they come as
  // they are, in whole lines, however the reads fall.
  test::TempDir dir;
  const std::string huge(3 << 20, 'y');  // longer than one read
  const std::string data = "\r\na\r\n\x1A\n" + huge + "\rz\n" + huge + "\nlast\x1A\r\n";
  test::WriteFile(dir / "t", data);
  TextReader r;
  ASSERT_EQ(r.Open(dir / "t"), 0);
  EXPECT_EQ(r.Peek(3).substr(0, 3), "\r\na");
  std::string got;
  std::string_view lines;
  while (r.NextLines(lines)) {
    EXPECT_EQ(lines.back(), '\n');
    got += lines;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(r.error(), 0);
  EXPECT_EQ(r.bytes_read(), data.size());
}

TEST(RenameNoReplace, NeverReplaces) {
  test::TempDir dir;
  test::WriteFile(dir / "a", "A");
  test::WriteFile(dir / "b", "B");
  EXPECT_EQ(RenameNoReplace(dir / "a", dir / "b"), EEXIST);
  EXPECT_EQ(test::ReadFile(dir / "b"), "B");
  EXPECT_EQ(RenameNoReplace(dir / "a", dir / "c"), 0);
  EXPECT_EQ(test::ReadFile(dir / "c"), "A");
}

TEST(Codepage, ConvertsAndCutsOnCharacters) {
  EXPECT_EQ(ToCp932("関東"), "\x8A\xD6\x93\x8C");
  EXPECT_EQ(FromCp932("\x8A\xD6\x93\x8C"), "関東");
  EXPECT_EQ(FromCp932("a\x81"), "a\xEF\xBF\xBD");  // half a character
  EXPECT_EQ(CutCp932("a\x8A\xD6\x93\x8C", 4), "a\x8A\xD6");
  EXPECT_EQ(CutCp932("ab", 4), "ab");
}

TEST(BigAllocator, BlocksNeverOverlapWhateverTheOrderOfFreeing) {
  // More than the huge-page region holds, freed out of order and taken
  // again: every live block must keep its own bytes.
  std::vector<BigVector<unsigned char>> blocks;
  auto fill = [](BigVector<unsigned char>& v, unsigned char mark) {
    std::fill(v.begin(), v.end(), mark);
  };
  for (int i = 0; i < 12; ++i) {
    blocks.emplace_back((700u + 50u * i) << 10);
    fill(blocks.back(), static_cast<unsigned char>(i));
  }
  for (int i : {11, 3, 7, 10}) blocks[i] = BigVector<unsigned char>();  // top first, then holes
  for (int i : {11, 3, 7, 10}) {
    blocks[i] = BigVector<unsigned char>(900u << 10);
    fill(blocks[i], static_cast<unsigned char>(i));
  }
  blocks[0].resize(blocks[0].size() * 3, 0);  // grows out of place
  std::fill(blocks[0].begin(), blocks[0].end(), 0);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(std::count(blocks[i].begin(), blocks[i].end(), static_cast<unsigned char>(i)),
              static_cast<long>(blocks[i].size()))
        << i;
}

}  // namespace
}  // namespace nomvex::platform
