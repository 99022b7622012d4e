// The two procedures in the order the installation runs them: the Engine from a forged package of
// stand-ins, then the Pie64 instance on the Engine it left, with nothing replaced by hand.

#include "base/installation_probes.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "engine/engine_procedure_fixture.h"
#include "forge/forge.h"
#include "placement/pie64_preservation.h"
#include "platform/files.h"
#include "support/fixture_path.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {
namespace {

TEST_F(EngineProcedureTest, ThePie64ProcedureInstallsItsInstanceOnTheEngineTheEngineProcedureLeft) {
  REQUIRE_SIMULATED_MACHINE();
  Install();
  ASSERT_TRUE(Succeeded()) << LogText();

  forge::PackageOptions instance;
  instance.kind = forge::PackageKind::kInstance;
  instance.payload_bytes = 2u << 20;
  const platform::Path package = machine_.In(L"Downloads\\Vellmora-Instance-Pie64.rar");
  std::string error;
  ASSERT_TRUE(forge::WritePackage(instance, FixturePath(package), &error)) << error;
  engine_.BeginOperation("Preparing Pie64");
  engine_.InstallPie64V2(package);

  ASSERT_TRUE(Succeeded()) << LogText();
  EXPECT_EQ(Message(), "Vellmora v3 Engine and Pie64 are ready to start.");
  EXPECT_EQ(FinishLines(), 2);
  EXPECT_TRUE(IsPie64Registered(engine_));
  const platform::Path pie64 = Pie64Directory(engine_);
  std::string disk;
  std::string baseline;
  ASSERT_TRUE(ReadTestFile(JoinPath(pie64, L"Data.vhdx"), &disk));
  ASSERT_TRUE(ReadTestFile(JoinPath(pie64, L"Data_orig.vhdx"), &baseline));
  EXPECT_TRUE(disk == baseline);
  std::wstring recovery;
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                  L"PreviousPie64RecoveryPath", &recovery));
  EXPECT_TRUE(StagingDirectoryGone());
}

}  // namespace
}  // namespace vellmora::testing
