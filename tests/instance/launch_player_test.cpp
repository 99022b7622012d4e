// InstallerEngine::OpenPie64: what "Abrir agora" and the finish screen's start switch do.

#include <chrono>
#include <thread>

#include "base/entry_identity.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "instance/instance_test.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "windows/product_shortcuts.h"

namespace vellmora::testing {
namespace {

constexpr const char* kNotStartedByTheInstaller =
    "Pie64 was not started: the installer runs as administrator and never starts the player "
    "itself.";

class OpenPie64Test : public InstanceTest {
 protected:
  bool Logged(const std::string& line) { return LogText().find(line) != std::string::npos; }
  bool ShortcutsExist() {
    return Exists(JoinPath(engine_.paths.desktop, kProductShortcutName)) &&
           Exists(JoinPath(engine_.paths.start_menu_folder, kProductShortcutName));
  }
  // Whether Wine offers a desktop shell is a fact of the prefix; without one nothing starts.
  bool WineOffersNoDesktopShell() {
    return !TestMachine::IsSimulated() && Logged("Warning: the desktop shell");
  }
  // The shell's requests for the player (the sim records them; none elsewhere).
  std::vector<std::string> PlayerRequests() {
    std::vector<std::string> requests;
#if VELLMORA_PLATFORM_SIM
    for (const std::string& line : sim::RecordedShellOpens()) {
      if (line.find("Vellmora.exe") != std::string::npos) requests.push_back(line);
    }
#endif
    return requests;
  }
  std::string PlayerRequest(const char* route) {
    return "open|" + ToUtf8(InInstallDir(L"Vellmora.exe")) + "|--instance Pie64|" +
           ToUtf8(engine_.paths.InstallDir()) + "|show=1|" + route;
  }
};

TEST_F(OpenPie64Test, AnUnregisteredInstanceIsNotStarted) {
  WriteInstalledProduct();
  StandInForMachineSteps();
  pie64_registered_ = false;
  engine_.OpenPie64();
  EXPECT_EQ(LogText(), "");
  EXPECT_FALSE(ShortcutsExist());
  EXPECT_TRUE(PlayerRequests().empty());
  EXPECT_TRUE(PlayerStarts(0).empty());
}

TEST_F(OpenPie64Test, ARunningInstanceProcessKeepsItFromStartingAgain) {
  WriteInstalledProduct();
  StandInForMachineSteps();
  const std::size_t server = StartSleeping(InInstallDir(L"KolvSVC.exe"));
  engine_.OpenPie64();
  EXPECT_TRUE(Logged("Pie64 is already running; close it before repairing or reopening the instance."))
      << LogText();
  EXPECT_TRUE(Running(server));
  EXPECT_FALSE(ShortcutsExist());
  EXPECT_TRUE(PlayerRequests().empty());
  EXPECT_TRUE(PlayerStarts(1000).empty());
}

TEST_F(OpenPie64Test, AFailedPreparationStartsNothing) {
  struct Case {
    const char* name;
    const wchar_t* removed;  // below the sandbox's D:\ folder
    const char* line;
  };
  const Case cases[] = {
      {"no host configuration", L"ProgramData\\Vellmora\\VellmoraOX.conf",
       "Pie64 was not started because its launch configuration could not be verified."},
      {"no product logo", L"Vellmora\\ProductLogo.ico",
       "Pie64 was not started because direct Vellmora startup could not be prepared."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInstalledProduct();
    StandInForMachineSteps();
    ASSERT_EQ(platform::DeleteFileW(JoinPath(machine_.In(L"D"), c.removed)), 0u);
    engine_.OpenPie64();
    EXPECT_TRUE(Logged(c.line)) << LogText();
    EXPECT_FALSE(ShortcutsExist());
    EXPECT_TRUE(PlayerRequests().empty());
  }
}

// The installer runs elevated; the player must not. Only the desktop's shell starts it, as the
// signed-in user.
TEST_F(OpenPie64Test, ThePreparedPlayerStartsWithPie64ThroughTheDesktopShell) {
  WriteInstalledProduct();
  StandInForMachineSteps();
  ASSERT_TRUE(WriteTestFile(InInstallDir(L"Vellmora-Launcher.exe"), "launcher"));
  engine_.OpenPie64();
  const std::string log = LogText();
  EXPECT_TRUE(ShortcutsExist()) << log;
  EXPECT_FALSE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  if (WineOffersNoDesktopShell()) {
    EXPECT_TRUE(Logged(kNotStartedByTheInstaller)) << log;
    EXPECT_TRUE(PlayerStarts(2000).empty()) << log;
    return;
  }
  const std::vector<std::string> starts = PlayerStarts(20000);
  ASSERT_EQ(starts.size(), 1u) << log;
  EXPECT_TRUE(starts[0].ends_with("\" --instance Pie64")) << starts[0];
  EXPECT_TRUE(Logged("[+] Pie64 was started through the desktop shell as the signed-in user."))
      << log;
  if (TestMachine::IsSimulated()) {
    EXPECT_EQ(PlayerRequests(), std::vector<std::string>{PlayerRequest("desktop-user")});
  }
}

// Killed with the user's disk moved aside: a player started now would make a new disk, and the
// recovery could then only record where the user's went.
TEST_F(OpenPie64Test, AnInterruptedOperationIsCompletedBeforeThePlayerStarts) {
  WriteInstalledProduct();
  StandInForMachineSteps();
  RecoveryJournal journal;  // of process 0, which never runs an installer
  journal.operation = "pie64";
  journal.pie64_recovery_root = JoinPath(engine_.paths.data_base, L"Vellmora.ostrevin-backup-0123");
  ASSERT_TRUE(MakeTestDirectories(JoinPath(journal.pie64_recovery_root, L"Pie64")));
  ASSERT_TRUE(WriteTestFile(JoinPath(journal.pie64_recovery_root, L"Pie64\\Data.vhdx"), "user disk"));
  // What the process recorded of the Pie64 directory before it moved it there.
  EntryIdentity moved;
  ASSERT_EQ(ReadEntryIdentity(JoinPath(journal.pie64_recovery_root, L"Pie64"), &moved),
            platform::kErrorSuccess);
  journal.pie64_moved = moved;
  ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                         kRecoveryJournalValue, FormatJournal(journal)));
  engine_.OpenPie64();
  const std::string log = LogText();
  std::string disk;
  EXPECT_TRUE(ReadTestFile(JoinPath(Pie64Directory(engine_), L"Data.vhdx"), &disk)) << log;
  EXPECT_EQ(disk, "user disk");
  EXPECT_FALSE(Exists(journal.pie64_recovery_root));
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
  const std::size_t completed = log.find("[+] The interrupted pie64 operation was completed.");
  ASSERT_NE(completed, std::string::npos) << log;
  if (WineOffersNoDesktopShell()) {
    EXPECT_LT(completed, log.find(kNotStartedByTheInstaller)) << log;
    return;
  }
  EXPECT_LT(completed, log.find("[+] Pie64 was started")) << log;
  EXPECT_EQ(PlayerStarts(20000).size(), 1u) << log;
}

// An elevated player would read and write the user's profile as administrator: without a desktop
// shell the installer starts nothing itself (no direct request either) and says how to start it.
TEST_F(OpenPie64Test, WithoutADesktopShellThePlayerIsNotStartedAndTheLogSaysHow) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  WriteInstalledProduct();
  StandInForMachineSteps();
  sim::InjectFault({"desktop_shell", L"*", 1, 0x80004002});
  engine_.OpenPie64();
  EXPECT_TRUE(Logged("Warning: the desktop shell could not start Vellmora as the signed-in user "
                     "(FindWindowSW failed, 0x80004002)."))
      << LogText();
  EXPECT_TRUE(Logged(std::string(kNotStartedByTheInstaller) + " Start it as the signed-in user "
                     "from the \"Vell Mora\" shortcut on the desktop or in the Start menu, or run "
                     "\"" + ToUtf8(InInstallDir(L"Vellmora.exe")) + "\" --instance Pie64."))
      << LogText();
  EXPECT_FALSE(Logged("[+] Pie64 was started")) << LogText();
  EXPECT_TRUE(PlayerRequests().empty());
  EXPECT_TRUE(PlayerStarts(1000).empty());
  // The lock was given back: the next attempt is not kept waiting.
  MachineOperationLock lock;
  EXPECT_TRUE(lock.Acquire(0));
#endif
}

}  // namespace
}  // namespace vellmora::testing
