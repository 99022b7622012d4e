/*
 * Checks that TreeSizeThroughHandles adds up the sizes of the files under a path without following
 * a junction inside it, and returns the not-found error for a missing path. It also checks that
 * DescribeByteCount writes a count in binary units beside the exact figure.
 */
#include "base/tree_size.h"

#include <string>

#include "app_test.h"
#include "base/path_helpers.h"
#include "platform/files.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

class TreeSizeTest : public AppTest {};

// Files at two depths, and a link to a big folder elsewhere whose bytes are not the tree's.
TEST_F(TreeSizeTest, CountsTheTreesFilesAndNothingALinkPointsAt) {
  const platform::Path tree = machine_.In(L"copy");
  const platform::Path elsewhere = machine_.In(L"elsewhere");
  ASSERT_TRUE(MakeTestDirectories(JoinPath(tree, L"Pie64\\Logs")));
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  ASSERT_TRUE(WriteTestFile(JoinPath(tree, L"VellmoraOX.conf"), std::string(10, 'c')));
  ASSERT_TRUE(WriteTestFile(JoinPath(tree, L"Pie64\\Data.vhdx"), std::string(4096, 'd')));
  ASSERT_TRUE(WriteTestFile(JoinPath(tree, L"Pie64\\Logs\\player.log"), std::string(7, 'l')));
  ASSERT_TRUE(WriteTestFile(JoinPath(elsewhere, L"big.bin"), std::string(100000, 'b')));
  const bool linked = platform::CreateJunction(JoinPath(tree, L"Pie64\\planted"), elsewhere) ==
                      platform::kErrorSuccess;
  // Under Wine the junction may not be made, and the test then runs without the checks on the
  // link.
  if (!linked && !RunningUnderWine()) FAIL() << "the junction could not be made";

  // Starting at 1 rather than 0 shows that a successful call sets the count, since the link case
  // expects 0.
  std::uint64_t bytes = 1;
  EXPECT_EQ(TreeSizeThroughHandles(tree, &bytes), platform::kErrorSuccess);
  // 10 + 4096 + 7 = 4113; the 100000 bytes behind the junction are left out.
  EXPECT_EQ(bytes, 10u + 4096u + 7u);
  EXPECT_EQ(TreeSizeThroughHandles(JoinPath(tree, L"Pie64\\Data.vhdx"), &bytes),
            platform::kErrorSuccess);
  // A path naming a single file gives that file's own size.
  EXPECT_EQ(bytes, 4096u);
  if (linked) {
    EXPECT_EQ(TreeSizeThroughHandles(JoinPath(tree, L"Pie64\\planted"), &bytes),
              platform::kErrorSuccess);
    EXPECT_EQ(bytes, 0u) << "a link at the top is counted as itself";
  }
  EXPECT_EQ(TreeSizeThroughHandles(machine_.In(L"missing"), &bytes), platform::kErrorFileNotFound);
}

TEST_F(TreeSizeTest, ByteCountsReadAsUnitsWithTheExactFigure) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Below 1024 only bytes are written; 1536 / 1024 gives 1.5 KiB, and 5 << 30 gives 5.0 GiB, each
  // with one decimal.
  const Case cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB, 1024 bytes"},
      {1536, "1.5 KiB, 1536 bytes"},
      {5ull << 30, "5.0 GiB, 5368709120 bytes"},
      {3ull << 40, "3.0 TiB, 3298534883328 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace vellmora::testing
