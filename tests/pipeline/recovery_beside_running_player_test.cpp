// An old recovery journal waits on an installed machine while the user's player runs, started by
// another process than the installer's: every operation refuses with its own message before the
// completion of the journal, which ends the product's processes by force, could act. The player
// runs on, the journal stays for a later run, and the exit code says the operation did not run.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/package_locations.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/placement_test.h"
#include "package/package_source.h"
#include "placement/recovery_journal.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"

#if VELLMORA_PLATFORM_SIM
#include "sim/fork_child.h"

namespace vellmora::testing {
namespace {

class RecoveryBesideRunningPlayerTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    if (IsSkipped()) return;
    ServeTheRunningTestFromDriveD();
    folder_ = LayIntoFolder({Package(forge::PackageKind::kEngine, true),
                             Package(forge::PackageKind::kInstance)});
    ASSERT_EQ(InstallAll(folder_), 0) << log_.NewText();
  }
  ~RecoveryBesideRunningPlayerTest() override { RemoveJournal(); }

  // The journal of an installer that was killed: process 0, which never runs one.
  static void LeaveOldJournal() {
    RecoveryJournal journal;
    journal.operation = "engine";
    journal.transaction_id = L"0123";
    ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                           kRecoveryJournalValue, FormatJournal(journal)));
  }
  // The installed player (the Engine's stand-in, lingering for a minute), or the original
  // Pellucador's player (the child tool under its name), started by this process.
  platform::ProcessInformation StartPlayer(const platform::Path& player) {
    platform::ProcessInformation started;
    std::wstring command_line = QuoteArgument(player);
    if (player == ProductPlayer()) {
      EXPECT_TRUE(WriteTestFile(JoinPath(ParentPath(player), L"player-linger.txt"), "60"));
    } else {
      SleepingChildren::WriteCopy(player);
      command_line += L" sleep 60000";
    }
    EXPECT_EQ(
        platform::CreateProcessW(command_line, false, platform::kCreateNoWindow, {}, &started),
        platform::kErrorSuccess);
    const ProcessNames name = {LastComponent(player)};
    for (int i = 0; i < 500 && !AnyNamedProcessUnder(ParentPath(player), name, 0); ++i) {
      platform::Sleep(10);
    }
    return started;
  }
  platform::Path ProductPlayer() const {
    return JoinPath(engine_.paths.InstallDir(), L"Vellmora.exe");
  }
  static bool JournalKept() {
    RecoveryJournal journal;
    return ReadJournal(&journal) == JournalRead::kPresent;
  }

  platform::Path folder_;
};

TEST_F(RecoveryBesideRunningPlayerTest, EveryOperationRefusesBeforeTheRecoveryEndsThePlayer) {
  const std::string drive = ToUtf8(RootOf(engine_.paths.install_base));
  const platform::Path product_player = ProductPlayer();
  const platform::Path side_by_side_player =
      JoinPath(engine_.paths.program_files, L"Pellucador_kta5\\DO-Rarari.exe");
  const platform::Path instance_package = machine_.In(L"instance.rar");
  const std::string close_first =
      "Close Vellmora normally so that the interrupted Vellmora installation can be completed.";
  struct Case {
    const char* name;
    const platform::Path& player;
    std::function<int(InstallerEngine&)> run;
    std::string finish;
    int exit_code;
  };
  auto wizard_result = [](InstallerEngine& engine) {
    return engine.TakeSnapshot().last_succeeded ? 0 : 1;
  };
  const Case cases[] = {
      {"installation", product_player,
       [&](InstallerEngine& engine) {
         engine.package_source = folder_;
         return engine.InstallAllBlocking();
       },
       "Close Vellmora normally before installing the Engine.", 1},
      {"Pie64 repair", product_player,
       [&](InstallerEngine& engine) {
         engine.InstallPie64V2(L"");
         return wizard_result(engine);
       },
       "Close Vellmora normally before repairing Pie64.", 1},
      {"Pie64 replacement", product_player,
       [&](InstallerEngine& engine) {
         engine.InstallPie64V2(instance_package);
         return wizard_result(engine);
       },
       "Close Vellmora normally before installing Pie64.", 1},
      {"uninstall", product_player,
       [](InstallerEngine& engine) { return engine.UninstallBlocking(); },
       "Close Vellmora normally before removing its files.", 1},
      {"uninstall beside the original Pellucador", side_by_side_player,
       [](InstallerEngine& engine) { return engine.UninstallBlocking(); },
       "Close the original Pellucador before removing Vellmora.", 1},
      {"Pie64 diagnostic", product_player,
       [&](InstallerEngine& engine) { return engine.RunPie64Diagnostic(drive); },
       "Close Vellmora normally before repairing Pie64.", 1603},
      {"registry diagnostic", product_player,
       [&](InstallerEngine& engine) { return engine.RunRegistryDiagnostic(drive); }, close_first,
       170},
      {"COM diagnostic", product_player,
       [&](InstallerEngine& engine) { return engine.RunComDiagnostic(drive); }, close_first, 170},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaveOldJournal();
    ASSERT_EQ(platform::CopyFileW(JoinPath(folder_, PublishedName(kInstancePackageUrl)),
                                  instance_package, false),
              platform::kErrorSuccess);
    platform::ProcessInformation player = StartPlayer(c.player);
    log_.Skip();
    // The operation runs in a process of its own, which did not start the player.
    const sim_tests::ChildResult operation =
        sim_tests::RunInChild([&] { return c.run(engine_); });
    lines_ = log_.NewLines();
    std::string log;
    for (const std::string& line : lines_) log += line + "\n";
    ASSERT_TRUE(operation.exited);
    EXPECT_EQ(operation.code, c.exit_code & 0xFF);
    EXPECT_TRUE(LoggedStartingWith("FINISH ERROR: " + c.finish + " |")) << log;
    EXPECT_EQ(platform::WaitForSingleObject(player.process.Get(), 0), platform::kWaitTimeout)
        << "the player was ended";
    platform::TerminateProcess(player.process.Get(), 0);
    platform::WaitForSingleObject(player.process.Get(), 5000);
    EXPECT_TRUE(JournalKept());
    EXPECT_TRUE(IsPlainDirectory(engine_.paths.DataDir()));
  }
}

}  // namespace
}  // namespace vellmora::testing
#endif
