// "--migrate-direct-player": InstallerEngine::MigrateDirectPlayer and its exit codes.

#include <atomic>
#include <chrono>
#include <thread>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "instance/instance_test.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "windows/product_shortcuts.h"

namespace vellmora::testing {
namespace {

// Adds an older launcher-based installation and checks that the state after migration is complete.
class MigrateDirectPlayerTest : public InstanceTest {
 protected:
  // An older installation: the launcher, its shortcut and an obsolete runtime folder.
  void WriteLauncherInstallation() {
    // ASSERT failures inside this void helper leave only the helper, so a test carries on after
    // them unless it checks HasFatalFailure.
    WriteInstalledProduct();
    StandInForMachineSteps();
    ASSERT_TRUE(WriteTestFile(InInstallDir(L"Vellmora-Launcher.exe"), "launcher"));
    ASSERT_TRUE(WriteTestFile(JoinPath(engine_.paths.desktop, kLegacyInstancesShortcutName), "old"));
    MakeTestDirectories(JoinPath(engine_.paths.DataDir(), L"Runtime"));
    ASSERT_TRUE(WriteTestFile(JoinPath(engine_.paths.DataDir(), L"Runtime\\old.bin"), "old"));
  }
  // A migration counts as done only when the launcher, the legacy instances shortcut and the
  // Runtime folder are all gone, both product shortcuts exist and the success line is logged.
  void ExpectMigrated() {
    EXPECT_FALSE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
    EXPECT_FALSE(Exists(JoinPath(engine_.paths.desktop, kLegacyInstancesShortcutName)));
    EXPECT_FALSE(Exists(JoinPath(engine_.paths.DataDir(), L"Runtime")));
    EXPECT_TRUE(Exists(JoinPath(engine_.paths.desktop, kProductShortcutName)));
    EXPECT_TRUE(Exists(JoinPath(engine_.paths.start_menu_folder, kProductShortcutName)));
    EXPECT_NE(LogText().find("[+] Vellmora migrated to direct Vellmora.exe startup without "
                             "Vellmora-Launcher.exe."),
              std::string::npos)
        << LogText();
  }
};

TEST_F(MigrateDirectPlayerTest, AnOlderInstallationIsMigrated) {
  WriteLauncherInstallation();
  // Exit code 0 is success, and a second run on the migrated state must also give 0.
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 0);
  ExpectMigrated();
  // Nothing is left to migrate, and doing it again changes nothing.
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 0) << LogText();
}

// The journal of an operation whose process still runs keeps the migration from rewriting the
// half-moved installation: the machine is busy.
TEST_F(MigrateDirectPlayerTest, AnOperationInProgressStopsItAsBusy) {
  WriteLauncherInstallation();
  RecoveryJournal journal;
  journal.operation = "pie64";
  // The journal names a live child together with its real start time, so the engine sees an owner
  // that is still running rather than a stale record.
  journal.process_id = children_.ProcessId(StartSleeping(machine_.In(L"owner\\VellmoraSetup.exe")));
  ASSERT_EQ(platform::GetProcessStartTime(journal.process_id, &journal.process_start), 0u);
  ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                         kRecoveryJournalValue, FormatJournal(journal)));
  // Exit code 2 means busy, and the launcher has to survive it.
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 2);
  EXPECT_NE(LogText().find("[-] Another Vellmora operation is in progress."), std::string::npos)
      << LogText();
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  // Clears the registry journal so later tests do not find a busy machine; an earlier fatal ASSERT
  // would skip this step.
  RemoveJournal();
}

TEST_F(MigrateDirectPlayerTest, WithoutTheProductThereIsNothingToMigrate) {
  WriteLauncherInstallation();
  struct Case {
    bool engine_installed;
    bool pie64_registered;
    bool valid_paths;
  };
  // Each case breaks exactly one precondition: the engine is missing, Pie64 is unregistered, or
  // install_base is empty. Each must give exit code 1.
  for (const Case& c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    engine_installed_ = c.engine_installed;
    pie64_registered_ = c.pie64_registered;
    const Path install_base = engine_.paths.install_base;
    if (!c.valid_paths) engine_.paths.install_base.clear();
    EXPECT_EQ(engine_.MigrateDirectPlayer(), 1);
    // Restoring install_base keeps the next case down to a single fault; the flags need no reset
    // because every case sets both.
    engine_.paths.install_base = install_base;
  }
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
}

TEST_F(MigrateDirectPlayerTest, AnotherOperationHoldingTheMachineLockGivesTwo) {
  WriteLauncherInstallation();
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // The holder takes the machine lock and keeps it until done is set, while the main thread spins
  // until the lock is held.
  std::thread holder([&] {
    MachineOperationLock lock;
    held = lock.Acquire(1000);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 2);
  // Shows that the migration waits at least about 29 seconds for the lock before it gives up with
  // 2; done is set only afterwards, so the lock stays held for that whole wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  done = true;
  holder.join();
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
}

// A player or its virtual machine ended by force can leave the instance's disk inconsistent: the
// migration stops nothing while one runs, not even the launcher beside it.
TEST_F(MigrateDirectPlayerTest, ARunningPlayerIsLeftRunningWithThree) {
  WriteLauncherInstallation();
  const std::size_t launcher = StartSleeping(InInstallDir(L"Vellmora-Launcher.exe"));
  const std::size_t player = StartSleeping(InInstallDir(L"Vellmora.exe"));
  // The virtual-machine manager runs from the compatibility runtime folder under DataDir.
  const std::size_t machine = StartSleeping(
      JoinPath(CompatibilityRuntimeDir(engine_.paths.DataDir()), L"KolvVMMgr.exe"));
  // Exit code 3 means a player or its machine is running, and nothing may be stopped, not even the
  // launcher.
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 3);
  EXPECT_TRUE(Running(player));
  EXPECT_TRUE(Running(machine));
  EXPECT_TRUE(Running(launcher));
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  EXPECT_NE(LogText().find("No process was stopped."), std::string::npos) << LogText();
}

TEST_F(MigrateDirectPlayerTest, ARunningLauncherAloneIsStoppedAndRemoved) {
  WriteLauncherInstallation();
  const std::size_t launcher = StartSleeping(InInstallDir(L"Vellmora-Launcher.exe"));
  // A Vellmora.exe outside the install folder does not count as the product's player, so it
  // neither blocks the migration nor gets stopped.
  const std::size_t elsewhere = StartSleeping(machine_.In(L"Other\\Vellmora.exe"));
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 0);
  EXPECT_FALSE(Running(launcher));
  EXPECT_TRUE(Running(elsewhere));
  ExpectMigrated();
}

TEST_F(MigrateDirectPlayerTest, AFailedStepGivesFourAndLeavesTheLauncher) {
  WriteLauncherInstallation();
  // Without the logo a migration step fails; exit code 4 leaves the launcher and logs no success
  // line.
  ASSERT_EQ(platform::DeleteFileW(InInstallDir(L"ProductLogo.ico")), 0u);
  EXPECT_EQ(engine_.MigrateDirectPlayer(), 4);
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  EXPECT_EQ(LogText().find("[+] Vellmora migrated"), std::string::npos);
}

}  // namespace
}  // namespace vellmora::testing
