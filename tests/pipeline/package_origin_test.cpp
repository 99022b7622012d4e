// Packages proven to be the release's: a build that carries the release's SHA-256 digests (set
// here on the engine, as the build sets them) installs the packages it was built for and refuses
// any other before its listing is read, from a folder or a mirror alike; a build without digests
// says once that it accepts any package.

#include <gtest/gtest.h>

#include "app/preflight.h"
#include "base/file_sha256.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

using forge::PackageKind;

constexpr const char* kUnpinnedLine =
    "LOG: [*] This build carries no release package digests: any package that passes the "
    "listing and manifest checks is accepted.";

std::string DigestOf(const platform::Path& file) {
  Sha256Digest digest{};
  EXPECT_EQ(Sha256OfFile(file, &digest), platform::kErrorSuccess) << ToUtf8(file);
  return DigestHex(digest);
}

class PackageOriginTest : public PipelineTest {
 protected:
  // Lays the genuine packages into the package folder and pins the engine to their digests, as a
  // release build of them would be; the folder.
  platform::Path PinToGenuinePackages(bool standins) {
    const platform::Path folder =
        LayIntoFolder({Package(PackageKind::kEngine, standins), Package(PackageKind::kInstance)});
    engine_.package_digests = {DigestOf(JoinPath(folder, L"Vellmora-Engine-3.9.1.0.rar")),
                               DigestOf(JoinPath(folder, L"Vellmora-InstanceP64-3.9.1.0.rar"))};
    return folder;
  }
};

TEST_F(PackageOriginTest, APinnedBuildInstallsTheReleasesPackages) {
  ServeTheRunningTestFromDriveD();
  const platform::Path folder = PinToGenuinePackages(true);
  const int exit_code = InstallAll(folder);
  // Under Wine every installation stops at the virtualization backend, well after both proofs.
  if (!RunningUnderWine()) {
    EXPECT_EQ(exit_code, 0) << after_.stage_detail;
  }
  EXPECT_TRUE(Logged("LOG: [+] The Vellmora Engine package is this release's (SHA-256 " +
                     engine_.package_digests.engine + ")."))
      << log_.NewText();
  EXPECT_TRUE(Logged("LOG: [+] The Pie64 instance package is this release's (SHA-256 " +
                     engine_.package_digests.instance + ")."));
  EXPECT_FALSE(Logged(kUnpinnedLine));
  EXPECT_FALSE(StagingLeft());
}

struct ForeignPackageCase {
  const char* name;
  PackageKind foreign;  // the package that is not the release's
  bool mirror;          // an https mirror, else a folder
  const char* label;
};

class ForeignPackageTest : public PackageOriginTest,
                           public ::testing::WithParamInterface<ForeignPackageCase> {};

// The foreign package lacks a required file, so a listing check that ran would end the run with
// its own failure: the run ends with the proof's instead, before step 2, with nothing left.
TEST_P(ForeignPackageTest, IsRefusedBeforeItsListingIsRead) {
  const ForeignPackageCase& row = GetParam();
  PinToGenuinePackages(false);
  std::vector<forge::PackageOptions> packages = {Package(PackageKind::kEngine),
                                                 Package(PackageKind::kInstance)};
  forge::PackageOptions& foreign = packages[row.foreign == PackageKind::kEngine ? 0 : 1];
  foreign.omitted_paths = {row.foreign == PackageKind::kEngine
                               ? "payload/ProgramFiles/Vellmora/KolvRT.dll"
                               : "payload/Instances/Pie64/fastboot.vdi"};
  const std::wstring source = row.mirror ? Publish(packages) : LayIntoFolder(packages);

  EXPECT_EQ(InstallAll(source), 1);
  EXPECT_EQ(after_.stage_detail,
            std::string("The ") + row.label +
                " is not the one this installer's release was built for (its SHA-256 differs); it "
                "was refused before anything in it was read.");
  EXPECT_TRUE(LoggedStartingWith(std::string("LOG: [-] The ") + row.label +
                                 " is refused before its listing is read: its SHA-256 "))
      << log_.NewText();
  EXPECT_TRUE(LinesStartingWith("ARCHIVE LAYOUT FAILURE").empty()) << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 2/4")) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ForeignPackageTest,
    ::testing::Values(
        ForeignPackageCase{"EngineFromAFolder", PackageKind::kEngine, false,
                           "Vellmora Engine package"},
        ForeignPackageCase{"EngineFromAMirror", PackageKind::kEngine, true,
                           "Vellmora Engine package"},
        ForeignPackageCase{"InstanceFromAFolder", PackageKind::kInstance, false,
                           "Pie64 instance package"},
        ForeignPackageCase{"InstanceFromAMirror", PackageKind::kInstance, true,
                           "Pie64 instance package"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Tests and the demo run such builds: the run says so once and reads no digest.
TEST_F(PackageOriginTest, AnUnpinnedBuildSaysOnceThatItAcceptsAnyPackage) {
  ASSERT_FALSE(engine_.package_digests.pinned());
  EXPECT_EQ(InstallAll(Publish({Package(PackageKind::kEngine)})), 1);
  EXPECT_EQ(after_.stage_detail, "Pie64 instance download failed.");
  EXPECT_EQ(LinesStartingWith(kUnpinnedLine).size(), 1u) << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Proving that the ")) << log_.NewText();
}

TEST_F(PackageOriginTest, ThePreflightTellsWhetherTheBuildPinsItsPackages) {
  engine_.package_source = Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  const struct {
    PackageDigests digests;
    const char* line;
  } rows[] = {
      {{}, "LOG: [*] Package origin: this build carries no release package digests: any package "
           "that passes the listing and manifest checks is accepted."},
      {{std::string(64, 'a'), std::string(64, 'b')},
       "LOG: [+] Package origin: both packages must have this release's SHA-256; any other is "
       "refused before it is read."},
  };
  for (const auto& row : rows) {
    engine_.package_digests = row.digests;
    log_.Skip();
    RunPreflight(engine_, {});
    lines_ = log_.NewLines();
    EXPECT_TRUE(Logged(row.line)) << log_.NewText();
  }
}

}  // namespace
}  // namespace vellmora::testing
