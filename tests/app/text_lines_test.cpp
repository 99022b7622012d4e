#include "base/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellmora::testing {
namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  ForEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

// The lines of text split one character at a time.
std::vector<std::string> Expected(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(TextLinesTest, GivesEachLineWhereverItsEndFalls) {
  // Lines of every length up to a few blocks of 64 bytes, so that their ends fall at every place
  // of a block, at its edges and in the tail after the last whole block.
  std::string text;
  for (std::size_t length = 0; length <= 200; ++length) {
    text += std::string(length, static_cast<char>('a' + length % 26)) + "\n";
  }
  for (const std::string& sample :
       {std::string(), std::string("\n"), std::string("\n\n"), std::string("no end"),
        std::string(64, 'x'), std::string(63, 'x') + "\n", std::string(64, 'x') + "\n" + "y",
        std::string(200, 'x') + "\r\n", text, text + "last without its end",
        text.substr(0, 1000), std::string(128, '\n')}) {
    SCOPED_TRACE(sample.size());
    EXPECT_EQ(Lines(sample), Expected(sample));
  }
}

TEST(TextLinesTest, StopsWhereTheVisitSaysSo) {
  const std::string text = std::string(100, 'a') + "\nstop\n" + std::string(100, 'b') + "\n";
  std::vector<std::string> seen;
  EXPECT_FALSE(ForEachLine(text, [&](std::string_view line) {
    seen.emplace_back(line);
    return line != "stop";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(100, 'a'), "stop"}));
  EXPECT_FALSE(ForEachLine("a\nb", [](std::string_view line) { return line != "b"; }));
  EXPECT_TRUE(ForEachLine(text, [](std::string_view) { return true; }));
}

}  // namespace
}  // namespace vellmora::testing
