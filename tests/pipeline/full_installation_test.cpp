// The whole product installed by the full installation on the simulated machine, from forged
// packages whose Engine programs are the built stand-ins, and looked at afterwards as a user
// would: the folders, the instance, the registry, the shortcuts, nothing left over.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/install_log.h"
#include "base/installation_probes.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "windows/product_shortcuts.h"
#include "pipeline/pipeline_test.h"
#include "support/ordinary_user.h"
#include "base/product_registry_key.h"
#include "placement/pie64_preservation.h"
#include "platform/files.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {

using namespace std::string_literals;
namespace {

using forge::PackageKind;

constexpr const char* kReady = "Vellmora v3 Engine and Pie64 are ready to start.";
const std::string kUserDisk = "the user's own disk\0\x7f\x80\xff"s;

class FullInstallationTest : public PipelineTest {
 protected:
  explicit FullInstallationTest(InstallationProbes probes = {}) : PipelineTest(std::move(probes)) {}
  void SetUp() override {
    REQUIRE_SIMULATED_MACHINE();
    PipelineTest::SetUp();
    ServeTheRunningTestFromDriveD();
  }
  std::wstring PublishBoth() {
    return Publish({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  }
  std::wstring ProductValue(const wchar_t* name) {
    std::wstring value;
    ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, &value);
    return value;
  }
  platform::Path InPie64(const wchar_t* name) { return JoinPath(Pie64Directory(engine_), name); }
  std::string Read(const platform::Path& path) {
    std::string content;
    EXPECT_TRUE(ReadTestFile(path, &content)) << ToUtf8(path);
    return content;
  }
  // Whether a thread other than the installer's can take the machine lock at once.
  static bool MachineLockFree() {
    bool free = false;
    std::thread([&] {
      MachineOperationLock lock;
      free = lock.Acquire(0);
    }).join();
    return free;
  }
  // The three finishes of a complete run: the Engine's, the instance's, the pipeline's.
  std::vector<std::string> FinishMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : LinesStartingWith("FINISH ")) {
      messages.push_back(line.substr(0, line.find(" | stage=")));
    }
    return messages;
  }
};

TEST_F(FullInstallationTest, AFreshMachineGetsTheWholeProductAndNothingElse) {
  ASSERT_EQ(InstallAll(PublishBoth()), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_title, after_.restart_required ? "Restart required" : "Completed");
  EXPECT_EQ(after_.stage_detail, kReady);
  EXPECT_EQ(FinishMessages(),
            (std::vector<std::string>{"FINISH SUCCESS: Vellmora v3 Engine installation completed.",
                                      std::string("FINISH SUCCESS: ") + kReady,
                                      std::string("FINISH SUCCESS: ") + kReady}))
      << log_.NewText();
  EXPECT_FLOAT_EQ(after_.progress, 1.0f);
  EXPECT_FALSE(after_.busy);
  EXPECT_FALSE(engine_.chained);
  EXPECT_TRUE(after_.engine_installed);
  EXPECT_TRUE(after_.pie64_installed);

  // The three roots, the instance and its baseline.
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.InstallDir(), L"Vellmora.exe")));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.DataDir(), L"VellmoraOX.conf")));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5")));
  for (const wchar_t* name : {L"Data.vhdx", L"Data_orig.vhdx", L"Root.vhd", L"Pie64.kolv"}) {
    EXPECT_TRUE(Exists(InPie64(name))) << ToUtf8(name);
  }
  // The registry, the uninstall entry and the shortcuts.
  EXPECT_EQ(PathKey(ProductValue(L"InstallDir")), PathKey(engine_.paths.InstallDir()));
  EXPECT_EQ(PathKey(ProductValue(L"DataDir")), PathKey(engine_.paths.DataDir()));
  std::wstring uninstall;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                                 &uninstall));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.desktop, kProductShortcutName)));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.start_menu_folder, kProductShortcutName)));
  // Nothing of the run itself is left, and the machine lock is free again.
  EXPECT_FALSE(StagingLeft());
  EXPECT_TRUE(MachineLockFree());
  EXPECT_EQ(ProductValue(L"PreviousPie64RecoveryPath"), L"");
}

TEST_F(FullInstallationTest, AnInstalledMachineKeepsTheUsersPie64DataAndSaysWhere) {
  ASSERT_EQ(InstallAll(PublishBoth()), 0) << log_.NewText();
  AsOrdinaryUser([&] {
    ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), kUserDisk));
    ASSERT_TRUE(WriteTestFile(InPie64(L"user-notes.txt"), "kept"));
  });

  ASSERT_EQ(InstallAll(PublishBoth()), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kReady);
  const std::wstring recovery = ProductValue(L"PreviousPie64RecoveryPath");
  ASSERT_FALSE(recovery.empty()) << log_.NewText();
  EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")), kUserDisk);
  EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\user-notes.txt")), "kept");
  EXPECT_TRUE(Logged("LOG: [+] Previous Pie64 data was retained for manual recovery at " +
                     ToUtf8(recovery) + "."))
      << log_.NewText();
  EXPECT_FALSE(StagingLeft());
  EXPECT_TRUE(MachineLockFree());
}

// Made beforehand by an ordinary user, with its Logs a junction to a folder of theirs, the
// installer's folder would refuse the uninstall entry's copy of the installer after the Engine's
// commit, on every run. It is set aside unentered and made anew; the installation completes.
TEST_F(FullInstallationTest, AnInstallerFolderSomeoneElseMadeIsSetAsideAndTheInstallationCompletes) {
#if VELLMORA_PLATFORM_SIM
  const platform::Path installer = JoinPath(engine_.paths.program_data, L"Vellmora-Installer");
  const platform::Path elsewhere = machine_.In(L"Elsewhere");
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  RemoveTestTree(installer);  // the fixture's own lines made it
  sim::SetElevated(false);
  ASSERT_TRUE(MakeTestDirectories(installer));
  ASSERT_EQ(platform::CreateJunction(JoinPath(installer, L"Logs"), elsewhere), 0u);
  sim::SetElevated(true);
  InstallLog::Instance().ForgetLocation();

  ASSERT_EQ(InstallAll(PublishBoth()), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kReady);
  std::wstring uninstall;
  ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                                 &uninstall));
  EXPECT_TRUE(Exists(uninstall.substr(1, uninstall.size() - 2))) << ToUtf8(uninstall);
  EXPECT_EQ(InstallLog::Instance().CurrentPath(),
            JoinPath(installer, L"Logs\\Vellmora-Instalacao.txt"));
  EXPECT_FALSE(LinesStartingWith("Recovery notice: " + ToUtf8(installer) +
                                 ", which someone else made before the installer").empty())
      << log_.NewText();
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(elsewhere, &entries), 0u);
  EXPECT_TRUE(entries.empty());
#endif
}

// The Engine procedure reports success, but the Engine is not what the probe finds installed: the
// operation fails with the pipeline's own text, never with the procedure's success text.
class EngineNotFoundAfterwardsTest : public FullInstallationTest {
 protected:
  EngineNotFoundAfterwardsTest() : engine_never_found_(MakeProbes()) {}
  static InstallationProbes MakeProbes() {
    InstallationProbes probes;
    probes.engine_installed = [](const InstallerEngine&) { return false; };
    return probes;
  }
  InstallerEngine engine_never_found_;
};

TEST_F(EngineNotFoundAfterwardsTest, FailsWithThePipelinesTextNotTheProceduresSuccess) {
  const std::wstring source = PublishBoth();
  engine_never_found_.package_source = source;
  log_.Skip();
  EXPECT_EQ(engine_never_found_.InstallAllBlocking(), 1);
  lines_ = log_.NewLines();
  const InstallerSnapshot after = engine_never_found_.TakeSnapshot();
  ASSERT_TRUE(LoggedStartingWith("FINISH SUCCESS: Vellmora v3 Engine installation completed."))
      << log_.NewText();
  EXPECT_EQ(after.stage_detail, "The Vellmora Engine installation failed.");
  EXPECT_FALSE(after.last_succeeded);
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 4/4")) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}

// The full installation over an installed product whose instance holds the user's disk, failing
// where only the pipeline can tell: a package that is not a valid one, and an instance step that
// reports success while nothing is registered. Each row's one finish of the operation, word for
// word, and where the user's disk is afterwards.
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

class PipelineFailurePathTest : public FullInstallationTest,
                                public ::testing::WithParamInterface<PipelineFailure> {
 protected:
  PipelineFailurePathTest() : FullInstallationTest(Probes(&registered_)) {}
  static InstallationProbes Probes(const std::atomic<bool>* registered) {
    InstallationProbes probes;
    probes.pie64_registered = [registered](const InstallerEngine& engine) {
      return *registered && IsPie64Registered(engine);
    };
    return probes;
  }
  std::atomic<bool> registered_ = true;
};

TEST_P(PipelineFailurePathTest, OneExactFinishAndTheUsersDiskInPlaceOrRecorded) {
  const PipelineFailure& c = GetParam();
  ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  AsOrdinaryUser([&] { ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), kUserDisk)); });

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
