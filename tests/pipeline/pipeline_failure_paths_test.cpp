// The full installation over an installed product whose instance holds the user's disk, failing
// where only the pipeline can tell: a package that is not a valid one, and an instance step that
// reports success while nothing is registered. Each row's one finish of the operation, word for
// word, and where the user's disk is afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/installation_probes.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/pie64_preservation.h"

namespace vellmora::testing {
namespace {

using namespace std::string_literals;
using forge::PackageKind;

const std::string kUserDisk = "the user's own disk\0\x7f\x80\xff"s;

enum class DiskLeft {
  kInPlace,    // nothing was replaced
  kRecovered,  // a new instance is in place; the user's disk is where the product key says
};

struct PipelineFailure {
  const char* name;
  std::vector<std::string> engine_omits;    // archive paths left out of the Engine package
  std::vector<std::string> instance_omits;  // and of the instance package
  bool instance_registered;                 // what the probe finds after the instance step
  const char* message;
  DiskLeft disk;
};

class PipelineFailurePathTest : public PipelineTest,
                                public ::testing::WithParamInterface<PipelineFailure> {
 protected:
  PipelineFailurePathTest() : PipelineTest(Probes(&registered_)) {}
  static InstallationProbes Probes(const std::atomic<bool>* registered) {
    InstallationProbes probes;
    probes.pie64_registered = [registered](const InstallerEngine& engine) {
      return *registered && IsPie64Registered(engine);
    };
    return probes;
  }
  platform::Path InPie64(const wchar_t* name) { return JoinPath(Pie64Directory(engine_), name); }
  std::string Read(const platform::Path& path) {
    std::string content;
    EXPECT_TRUE(ReadTestFile(path, &content)) << ToUtf8(path);
    return content;
  }

  std::atomic<bool> registered_ = true;
};

TEST_P(PipelineFailurePathTest, OneExactFinishAndTheUsersDiskInPlaceOrRecorded) {
  REQUIRE_SIMULATED_MACHINE();
  const PipelineFailure& c = GetParam();
  ServeTheRunningTestFromDriveD();
  ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), kUserDisk));

  forge::PackageOptions engine_package = Package(PackageKind::kEngine, true);
  engine_package.omitted_paths = c.engine_omits;
  forge::PackageOptions instance_package = Package(PackageKind::kInstance);
  instance_package.omitted_paths = c.instance_omits;
  registered_ = c.instance_registered;
  EXPECT_EQ(InstallAll(LayIntoFolder({engine_package, instance_package})), 1);

  const std::vector<std::string> finishes = LinesStartingWith("FINISH ");
  ASSERT_FALSE(finishes.empty()) << log_.NewText();
  EXPECT_EQ(finishes.back().substr(0, finishes.back().find(" | stage=")),
            "FINISH ERROR: "s + c.message);
  EXPECT_EQ(after_.stage_detail, c.message);
  EXPECT_FALSE(after_.last_succeeded);
  EXPECT_FALSE(StagingLeft());

  std::wstring recovery;
  const bool recorded = ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                           L"PreviousPie64RecoveryPath", &recovery);
  switch (c.disk) {
    case DiskLeft::kInPlace:
      EXPECT_EQ(Read(InPie64(L"Data.vhdx")), kUserDisk);
      EXPECT_FALSE(recorded);
      EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 3/4")) << log_.NewText();
      break;
    case DiskLeft::kRecovered:
      ASSERT_TRUE(recorded) << log_.NewText();
      EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")), kUserDisk);
      EXPECT_TRUE(Logged("LOG: [+] Previous Pie64 data was retained for manual recovery at " +
                         ToUtf8(recovery) + "."))
          << log_.NewText();
      EXPECT_NE(Read(InPie64(L"Data.vhdx")), kUserDisk);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PipelineFailurePathTest,
    ::testing::Values(
        PipelineFailure{"InvalidEnginePackage",
                        {"payload/ProgramFiles/Vellmora/Vellmora.exe"},
                        {},
                        true,
                        "The Vellmora Engine package is not a valid v3 direct payload.",
                        DiskLeft::kInPlace},
        PipelineFailure{"InvalidInstancePackage",
                        {},
                        {"payload/Instances/Pie64/Root.vhd"},
                        true,
                        "The Pie64 archive is not a valid v3 direct payload.",
                        DiskLeft::kInPlace},
        PipelineFailure{"InstanceReportsSuccessButNothingIsRegistered", {}, {}, false,
                        "The Pie64 instance installation failed.", DiskLeft::kRecovered}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace vellmora::testing
