// The proof of a package's origin on its own: a large package reports its progress while its
// digest is computed, and one that cannot be read is refused with the reason.

#include <gtest/gtest.h>

#include "base/file_sha256.h"
#include "package/package_origin.h"
#include "package/package_test.h"

namespace vellmora::testing {
namespace {

// Adds nothing; engine_, machine_ and NewLogLines come from PackageTest.
class PackageOriginProofTest : public PackageTest {};

TEST_F(PackageOriginProofTest, ALargePackageReportsEachQuarterOfItsDigest) {
  const platform::Path archive = machine_.In(L"Vellmora-Engine.rar");
  // (64u << 20) + 1 = 67,108,865 bytes, one byte past 64 MiB. The expected lines show that a file
  // this size reports 25%, 50% and 75% before the success line, with no 100% line.
  ASSERT_TRUE(WriteTestFile(archive, std::string((64u << 20) + 1, 'x')));
  Sha256Digest digest{};
  ASSERT_EQ(Sha256OfFile(archive, &digest), platform::kErrorSuccess);
  // The engine digest is the file's real SHA-256. The instance digest is 64 'b' characters and is
  // not used by this test.
  engine_.package_digests = {DigestHex(digest), std::string(64, 'b')};

  std::string failure;
  EXPECT_TRUE(ProvePackageOrigin(engine_, engine_.package_digests.engine, archive,
                                 "Vellmora Engine package", &failure));
  EXPECT_EQ(NewLogLines(),
            (std::vector<std::string>{
                "[*] Proving that the Vellmora Engine package is this release's (SHA-256)...",
                "[*] Vellmora Engine package SHA-256: 25%.",
                "[*] Vellmora Engine package SHA-256: 50%.",
                "[*] Vellmora Engine package SHA-256: 75%.",
                "[+] The Vellmora Engine package is this release's (SHA-256 " + DigestHex(digest) +
                    ")."}));
}

TEST_F(PackageOriginProofTest, AnUnreadablePackageIsNotProven) {
  // The file is missing, so the log reports that the digest could not be computed (Windows error
  // 2), and failure receives the sentence naming the package.
  engine_.package_digests = {std::string(64, 'a'), std::string(64, 'b')};
  std::string failure;
  EXPECT_FALSE(ProvePackageOrigin(engine_, engine_.package_digests.instance,
                                  machine_.In(L"missing.rar"), "Pie64 instance package", &failure));
  EXPECT_EQ(failure, "The Pie64 instance package could not be proven to be this release's.");
  EXPECT_TRUE(Contains(NewLogLines(), "[-] The SHA-256 of the Pie64 instance package could not be "
                                      "computed (Windows error 2)."));
}

}  // namespace
}  // namespace vellmora::testing
