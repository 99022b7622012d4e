// A full installation over an installed machine with the user's Pie64 data, ended abruptly in a
// child process at points that cover every state of the recovery journal, then the next run:
// the machine holds the old or the complete new Engine, the user's "Data.vhdx" is byte-identical
// at its place (or, once the instance replacement was committed, at the recorded recovery path),
// no tree of the interrupted run is left and no journal; the next installation succeeds.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "support/ordinary_user.h"
#include "base/product_registry_key.h"
#include "placement/interrupted_operation.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_journal.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#include "sim/fork_child.h"
#endif

namespace vellmora::testing {
namespace {

const std::string kUserDisk = std::string("the user's own disk\0\x7f\x80\xff", 23);

struct CrashPoint {
  const char* label;
  const char* kind;
  const wchar_t* pattern;
  int nth;
  const char* journal_state;  // what the journal says when the process dies there
};

// The moves are counted from the start of the crashed run: the Engine's three staging renames
// come before its preserves and activations, the instance's staging rename before its activation.
const CrashPoint kCrashPoints[] = {
    {"PreservingPie64", "move", L"*\\Vellmora.ostrevin-backup-*", 1, kJournalStarted},
    {"PreparingEngineRoots", "move", L"*.ostrevin-new-*", 2, kJournalStarted},
    {"PreservingSecondRoot", "move", L"*.ostrevin-old-*", 2, kJournalPreserving},
    {"ActivatingSecondRoot", "move", L"*.ostrevin-new-*", 5, kJournalPreserved},
    {"ValidatingActivatedRoots", "get_attributes",
     L"*\\Vellmora\\Engine\\UserData\\VlmMetaData.json", 1, kJournalActivated},
    {"DeletingCommittedBackups", "delete_file", L"*.ostrevin-old-*", 1, kJournalCommitted},
    {"PreparingTheInstance", "move", L"*\\Pie64.ostrevin-new-*", 1, kJournalStarted},
    {"PlacingTheInstance", "move", L"*\\Pie64.ostrevin-new-*", 2, kJournalPreserving},
    {"MakingTheInstanceBaseline", "copy", L"*\\Data_orig.vhdx", 1, kJournalActivated},
};

void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.label; }

class InterruptedInstallationTest : public PipelineTest,
                                    public ::testing::WithParamInterface<CrashPoint> {
 protected:
  void SetUp() override {
    REQUIRE_SIMULATED_MACHINE();
    PipelineTest::SetUp();
    ServeTheRunningTestFromDriveD();
  }
  platform::Path InPie64(const wchar_t* name) { return JoinPath(Pie64Directory(engine_), name); }
  std::wstring ProductValue(const wchar_t* name) {
    std::wstring value;
    ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, &value);
    return value;
  }
  platform::Path StagingParent() {
    return JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller");
  }
  static bool Exists(const platform::Path& path) {
    return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
  }
  std::string Read(const platform::Path& path) {
    std::string content;
    return ReadTestFile(path, &content) ? content : "<missing>";
  }
#if VELLMORA_PLATFORM_SIM
  // Names of a run's trees in the folders the roots live in, except the recovery roots the
  // product key records on purpose. Without backups: only the staging and rolled-back trees,
  // since every committed installation retains a backup of its own.
  std::vector<std::string> LeftoverTrees(bool backups = true) {
    const std::wstring kept[] = {ProductValue(L"PreviousEngineProgramDataRecoveryPath"),
                                 ProductValue(L"PreviousPie64RecoveryPath")};
    const platform::Path folders[] = {
        ParentPath(engine_.paths.InstallDir()), ParentPath(engine_.paths.DataDir()),
        engine_.paths.local_app_data, JoinPath(engine_.paths.DataDir(), L"Engine")};
    std::vector<std::string> found;
    for (const platform::Path& folder : folders) {
      std::error_code error;
      for (const auto& entry :
           std::filesystem::directory_iterator(sim::HostPathOf(folder), error)) {
        const std::string name = entry.path().filename().string();
        const bool of_a_run = (backups && name.find(".ostrevin-") != std::string::npos) ||
                              name.find(".ostrevin-new-") != std::string::npos ||
                              name.find(".failed") != std::string::npos ||
                              name.find("failed-install") != std::string::npos;
        const platform::Path path = JoinPath(folder, FromUtf8(name));
        bool recorded = false;
        for (const std::wstring& value : kept) recorded |= PathKey(value) == PathKey(path);
        if (of_a_run && !recorded) found.push_back(name);
      }
    }
    return found;
  }
#endif
};

TEST_P(InterruptedInstallationTest, TheNextRunFinishesWhatTheKilledOneLeft) {
#if VELLMORA_PLATFORM_SIM
  const CrashPoint& point = GetParam();
  const platform::Path folder =
      LayIntoFolder({Package(forge::PackageKind::kEngine, true),
                     Package(forge::PackageKind::kInstance)});
  ASSERT_EQ(InstallAll(folder), 0) << log_.NewText();
  AsOrdinaryUser([&] { ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), kUserDisk)); });
  engine_.package_source = folder;

  const sim_tests::ChildResult child = sim_tests::RunInChild([&] {
    sim::InjectFault({point.kind, point.pattern, point.nth, sim::kFaultCrash});
    engine_.InstallAllBlocking();
    return 0;  // the crash point was never reached
  });
  ASSERT_FALSE(child.exited) << "the run was not interrupted";

  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(journal.state, point.journal_state);
  // The pipeline's own staging directory at least, with the packages and the extraction.
  const std::vector<RecoveryJournal> staged = ReadStagingJournals();
  ASSERT_FALSE(staged.empty()) << "the killed run's staging directories are not recorded";
  for (const RecoveryJournal& record : staged) {
    EXPECT_FALSE(OwnedByThisProcess(record));
    EXPECT_TRUE(Exists(record.staging_directory)) << ToUtf8(record.staging_directory);
  }

  // The next operation's start: the recovery alone, under the machine lock.
  log_.Skip();
  {
    MachineOperationLock lock;
    ASSERT_TRUE(lock.Acquire(kMachineLockTimeoutMs));
    std::string message;
    ASSERT_TRUE(RecoverInterruptedOperation(engine_, &message)) << message << log_.NewText();
  }
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
  EXPECT_TRUE(IsPlainFile(JoinPath(engine_.paths.InstallDir(), L"Vellmora.exe")));
  EXPECT_TRUE(IsPlainFile(JoinPath(engine_.paths.DataDir(), L"VellmoraOX.conf")));
  const std::wstring recorded = ProductValue(L"PreviousPie64RecoveryPath");
  const std::string at_place = Read(InPie64(L"Data.vhdx"));
  if (at_place != kUserDisk) {
    ASSERT_FALSE(recorded.empty()) << log_.NewText();
    EXPECT_EQ(Read(JoinPath(recorded, L"Pie64\\Data.vhdx")), kUserDisk) << log_.NewText();
  }
  EXPECT_EQ(LeftoverTrees(), std::vector<std::string>()) << log_.NewText();
  EXPECT_TRUE(ReadStagingJournals().empty());
  EXPECT_FALSE(Exists(StagingParent())) << "the killed run's staging trees stay\n" << log_.NewText();
  const std::string text = log_.NewText();
  EXPECT_NE(text.find("Recovery notice: an interrupted"), std::string::npos) << text;

  ASSERT_EQ(InstallAll(folder), 0) << log_.NewText();
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
  EXPECT_EQ(LeftoverTrees(false), std::vector<std::string>()) << log_.NewText();
  EXPECT_FALSE(Exists(StagingParent()));
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryJournalState, InterruptedInstallationTest,
                         ::testing::ValuesIn(kCrashPoints),
                         [](const ::testing::TestParamInfo<CrashPoint>& point) {
                           return std::string(point.param.label);
                         });

}  // namespace
}  // namespace vellmora::testing
