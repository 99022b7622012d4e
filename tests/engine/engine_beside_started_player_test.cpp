// A player the user starts during one of the Engine procedure's long steps, while the user's Pie64
// data is aside: the run stops at its next check and asks the user to close the player, which
// runs on. The data waits in its recovery root, named in the message, in a "Recovery notice: "
// line and in the journal, and the next operation puts it back once the player is closed.

#include <string>
#include <vector>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "engine/engine_procedure_fixture.h"
#include "placement/interrupted_operation.h"
#include "placement/recovery_journal.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace vellmora::testing {
namespace {

struct LongStep {
  const char* name;
  const char* stage_detail;
};

class EngineBesideStartedPlayer : public EngineProcedureTest,
                                  public ::testing::WithParamInterface<LongStep> {
 protected:
  void SetUp() override {
    WriteOldEngine();
    WritePie64Data();
    // The installed Engine already runs on WHPX: the staged backend is no change for it.
    Write(JoinPath(Root(1), L"VellmoraOX.conf"), "klv.status.hypervisor=\"hyperv\"\r\n");
    SleepingChildren::WriteCopy(Player());
    for (int root = 0; root < 3; ++root) old_[root] = RootTree(root);
  }
  platform::Path Player() const { return JoinPath(Root(0), L"Vellmora.exe"); }
  void EndPlayer(std::size_t index) {
    platform::UniqueHandle process;
    ASSERT_EQ(platform::OpenProcess(platform::kProcessTerminate | platform::kSynchronize,
                                    children_.ProcessId(index), &process),
              platform::kErrorSuccess);
    platform::TerminateProcess(process.Get(), 0);
    platform::WaitForSingleObject(process.Get(), 5000);
  }

  TreeManifest old_[3];
};

TEST_P(EngineBesideStartedPlayer, ThePlayerRunsOnAndTheDataWaitsNamedForTheNextOperation) {
  REQUIRE_SIMULATED_MACHINE();
  std::size_t player = 0;
  bool started = false;
  AtStage(GetParam().stage_detail, [&] {
    player = children_.Start(Player());
    started = true;
  });
  Install();
  const std::string log = LogFileText();
  ASSERT_TRUE(started) << log;
  EXPECT_TRUE(children_.Running(player)) << "the player was ended\n" << log;
  EXPECT_FALSE(Succeeded());

  const std::vector<std::wstring> backups =
      EntriesContaining(engine_.paths.data_base, L"ostrevin-backup");
  ASSERT_EQ(backups.size(), 1u) << log;
  const platform::Path recovery_root = JoinPath(engine_.paths.data_base, backups[0]);
  const std::string named = ToUtf8(recovery_root);
  EXPECT_EQ(Message(), "Close Vellmora normally before installing the Engine. Pie64 recovery is "
                       "retained at " + named + ".");
  EXPECT_NE(log.find("Recovery notice: Pie64 data remains at " + named + ";"), std::string::npos)
      << log;
  EXPECT_EQ(Read(JoinPath(recovery_root, L"Pie64\\Data.vhdx")), kUserDisk);
  for (int root = 0; root < 3; ++root) EXPECT_EQ(RootTree(root), old_[root]) << root;
  EXPECT_EQ(FinishLines(), 1);
  EXPECT_TRUE(StagingDirectoryGone());
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(PathKey(journal.pie64_recovery_root), PathKey(recovery_root));
  EXPECT_FALSE(OwnedByThisProcess(journal));

  // The user closes the player; the next operation's recovery puts the data back.
  EndPlayer(player);
  MachineOperationLock lock;
  ASSERT_TRUE(lock.Acquire(kMachineLockTimeoutMs));
  std::string message;
  EXPECT_TRUE(RecoverInterruptedOperation(engine_, &message)) << message << LogFileText();
  lock.Release();
  EXPECT_EQ(UserDisk(), kUserDisk) << LogFileText();
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
}

INSTANTIATE_TEST_SUITE_P(
    LongSteps, EngineBesideStartedPlayer,
    ::testing::Values(LongStep{"Extraction", "Extracting the personalized Vellmora payload..."},
                      LongStep{"Templates", "Materializing the clean configuration in staging..."},
                      LongStep{"Normalisation", "Normalizing staged paths and host configuration..."},
                      LongStep{"StagedPermissions",
                               "Applying ProgramData permissions before atomic activation..."}),
    [](const ::testing::TestParamInfo<LongStep>& step) { return std::string(step.param.name); });

}  // namespace
}  // namespace vellmora::testing
