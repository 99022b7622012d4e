#include "base/byte_pattern_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellmora::testing {
namespace {

// Every occurrence the way a plain search finds them, one string and one offset at a time.
std::vector<std::pair<std::size_t, std::size_t>> PlainSearch(const std::string& bytes,
                                                             std::size_t begin, std::size_t end,
                                                             const std::vector<std::string>& patterns) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = begin; i < end; ++i) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const std::string& pattern = patterns[p];
      if (!pattern.empty() && i + pattern.size() <= end && bytes.compare(i, pattern.size(), pattern) == 0) {
        found.emplace_back(i, p);
      }
    }
  }
  return found;
}

// Few letters, so that the strings, their prefixes and their overlaps turn up everywhere,
// including at both ends of the range, where a search that jumps ahead can miss them.
TEST(BytePatternSet, FindsWhatAPlainSearchFindsWhateverTheShortestString) {
  const std::vector<std::vector<std::string>> sets = {
      {"abcab", "bca", "cabcabc", "", "aa"},
      {"abcab", "bcab", "cabca", std::string("a\0b\0", 4)},
      {"c", "abc", "bb"},
      {"abcabcabcab", "bcabcabca"},
  };
  std::uint32_t state = 12345;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    const char letters[] = {'a', 'b', 'c', '\0', 'x'};
    bytes += letters[(state >> 16) % 5];
  }
  for (const auto& patterns : sets) {
    const BytePatternSet set(patterns);
    for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, bytes.size()},
                                     {3, 17}, {101, 9000}, {5, 5}, {7, 9}}) {
      std::vector<BytePatternSet::Match> matches;
      set.FindAll(bytes, begin, end, &matches);
      std::vector<std::pair<std::size_t, std::size_t>> found;
      for (const auto& match : matches) found.emplace_back(match.offset, match.pattern);
      EXPECT_EQ(found, PlainSearch(bytes, begin, end, patterns))
          << patterns[0] << " in [" << begin << ", " << end << ")";
    }
  }
}

}  // namespace
}  // namespace vellmora::testing
