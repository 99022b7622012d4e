// SHA-256 against the standard's test vectors, fed whole and in awkward pieces, and streamed from
// a file as the package proof reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_test.h"
#include "base/file_sha256.h"
#include "base/sha256.h"

namespace vellmora::testing {
namespace {

std::string HexOf(const std::string& message) {
  Sha256 hash;
  hash.Update(message.data(), message.size());
  return DigestHex(hash.Finish());
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// FIPS 180-4's examples and the padding edges: 55 bytes still take one block, 56 need two, 64 is
// exactly one block before the padding.
const Vector kVectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"FourHundredFortyEightBits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"EightHundredNinetySixBits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
     "rsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"OneMillionA", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"FiftyFiveBytes", std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"FiftySixBytes", std::string(56, 'a'),
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"SixtyFourBytes", std::string(64, 'a'),
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

class Sha256VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256VectorTest, WholeAndInPiecesGiveTheStandardDigest) {
  const Vector& vector = GetParam();
  EXPECT_EQ(HexOf(vector.message), vector.digest);
  // Pieces of 1, 2, 3, ... bytes cross every block boundary at a different offset.
  Sha256 hash;
  std::size_t at = 0;
  for (std::size_t piece = 1; at < vector.message.size(); ++piece) {
    const std::size_t size = std::min(piece, vector.message.size() - at);
    hash.Update(vector.message.data() + at, size);
    at += size;
  }
  EXPECT_EQ(DigestHex(hash.Finish()), vector.digest);
}

INSTANTIATE_TEST_SUITE_P(Fips, Sha256VectorTest, ::testing::ValuesIn(kVectors),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

class FileSha256Test : public AppTest {};

// A file larger than the read buffer, whose size is no multiple of it: the streamed digest is the
// digest of its bytes, and the progress ends at the file's size.
TEST_F(FileSha256Test, StreamsAFileLargerThanItsBufferWithProgress) {
  std::string content(2 * 1048576 + 12345, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 977);
  const platform::Path file = machine_.In(L"package.rar");
  ASSERT_TRUE(WriteTestFile(file, content));

  std::vector<std::uint64_t> reads;
  std::uint64_t reported_size = 0;
  Sha256Digest digest{};
  ASSERT_EQ(Sha256OfFile(file, &digest,
                         [&](std::uint64_t read, std::uint64_t size) {
                           reads.push_back(read);
                           reported_size = size;
                         }),
            platform::kErrorSuccess);
  EXPECT_EQ(DigestHex(digest), HexOf(content));
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads.back(), content.size());
  EXPECT_EQ(reported_size, content.size());
}

TEST_F(FileSha256Test, AMissingFileGivesItsWindowsError) {
  Sha256Digest digest{};
  EXPECT_EQ(Sha256OfFile(machine_.In(L"missing.rar"), &digest), platform::kErrorFileNotFound);
}

}  // namespace
}  // namespace vellmora::testing
