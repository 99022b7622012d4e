// The Engine procedure end to end on the machine under test, from a forged Engine package whose
// programs are the built stand-ins.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "engine/engine_procedure_fixture.h"
#include "placement/interrupted_operation.h"
#include "placement/recovery_journal.h"
#include "support/child_process.h"
#include "support/fixture_path.h"
#include "base/product_registry_key.h"
#include "windows/com_registration_validation.h"

#if VELLMORA_PLATFORM_SIM
#include "sim/fork_child.h"
#endif

namespace vellmora::testing {
namespace {

const wchar_t* const kActivatedFiles[] = {L"Vellmora.exe", L"VLMServ.exe", L"ProductLogo.ico",
                                          L"VLCore.dll", L"KolvVMM.dll"};
const wchar_t* const kActivatedDataFiles[] = {
    L"pellucador.conf.template", L"VellmoraOX.conf", L"Engine\\Manager\\KolvGlobal.xml",
    L"Engine\\UserData\\VlmMetaData.json", L"installed-engine-package-manifest.json"};

TEST_F(EngineProcedureTest, AFreshMachineGetsTheWholeRegisteredEngine) {
  REQUIRE_SIMULATED_MACHINE();
  Install();
  const std::string log = LogText();
  ASSERT_TRUE(Succeeded()) << log;
  EXPECT_EQ(Message(), "Vellmora v3 Engine installation completed.");
  EXPECT_EQ(FinishLines(), 1);
  for (const wchar_t* name : kActivatedFiles) {
    EXPECT_TRUE(Exists(JoinPath(Root(0), name))) << ToUtf8(name);
  }
  for (const wchar_t* name : kActivatedDataFiles) {
    EXPECT_TRUE(Exists(JoinPath(Root(1), name))) << ToUtf8(name);
  }
  EXPECT_TRUE(Exists(JoinPath(LocalRoot(), L"cache\\qmlcache")));

  std::uint32_t com_identity = 0;
  EXPECT_TRUE(ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ComIdentityVersion",
                                &com_identity));
  EXPECT_EQ(com_identity, 4u);
  std::wstring install_dir;
  EXPECT_TRUE(
      ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir", &install_dir));
  EXPECT_EQ(PathKey(install_dir), PathKey(Root(0)));
  std::wstring uninstall;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                                 &uninstall));
  EXPECT_TRUE(ValidateComRegistration(engine_, Root(0), 224)) << LogText();

  // Nothing was there before: nothing preserved, nothing left beside the roots.
  std::wstring recovery;
  EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                  L"PreviousEngineProgramDataRecoveryPath", &recovery));
  EXPECT_TRUE(StagingDirectoryGone());
  for (const platform::Path& parent :
       {engine_.paths.install_base, engine_.paths.data_base, engine_.paths.local_app_data}) {
    EXPECT_TRUE(EntriesContaining(parent, L".ostrevin-").empty()) << ToUtf8(parent);
  }
  EXPECT_NE(log.find("Checkpoint machine_configuration_complete"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellmora::testing

namespace vellmora::testing {
namespace {

std::wstring RecoveryValue() {
  std::wstring value;
  ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                     L"PreviousEngineProgramDataRecoveryPath", &value);
  return value;
}

// The path a "Recovery notice: previous <name> remains at <path>." line names; empty without one.
std::string NoticedBackup(const std::string& log, const std::string& name) {
  const std::string lead = "Recovery notice: previous " + name + " remains at ";
  std::size_t at = log.find(lead);
  if (at == std::string::npos) return {};
  at += lead.size();
  std::size_t end = log.find(".\r\n", at);
  if (end == std::string::npos) end = log.find(".\n", at);
  return log.substr(at, end - at);
}

class EngineProcedureOverOldEngine : public EngineProcedureTest {
 protected:
  void SetUp() override {
    WriteOldEngine();
    WritePie64Data();
    for (int root = 0; root < 3; ++root) old_[root] = RootTree(root);
  }
  // Every root as it was, the user's disk back in place, one finish, nothing unnamed left over.
  void ExpectOldEngineIntact() {
    const std::string log = LogFileText();
    for (int root = 0; root < 3; ++root) EXPECT_EQ(RootTree(root), old_[root]) << root << log;
    EXPECT_EQ(UserDisk(), kUserDisk) << log;
    EXPECT_EQ(FinishLines(), 1) << log;
    EXPECT_TRUE(StagingDirectoryGone()) << log;
    EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
  }
  TreeManifest old_[3];
};

TEST_F(EngineProcedureOverOldEngine, AnUpgradeKeepsTheUserDiskAndRetainsTheOldData) {
  REQUIRE_SIMULATED_MACHINE();
  Install();
  const std::string log = LogFileText();
  ASSERT_TRUE(Succeeded()) << log;
  EXPECT_EQ(UserDisk(), kUserDisk);
  EXPECT_EQ(FinishLines(), 1);
  EXPECT_TRUE(StagingDirectoryGone());
  // The old data root stays as a recovery root whose path the registry records; the program and
  // per-user backups, proven to be the product's, are gone.
  const std::wstring recovery = RecoveryValue();
  ASSERT_FALSE(recovery.empty()) << log;
  EXPECT_EQ(Read(JoinPath(recovery, L"VellmoraOX.conf")), "klv.old=\"1\"\r\n");
  EXPECT_EQ(EntriesContaining(engine_.paths.install_base, L".ostrevin-").size(), 0u) << log;
  EXPECT_EQ(EntriesContaining(engine_.paths.local_app_data, L".ostrevin-").size(), 0u) << log;
  EXPECT_NE(RootTree(0), old_[0]);
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
}

TEST_F(EngineProcedureOverOldEngine, AReinstallOverTheInstalledEngineKeepsTheUserDisk) {
  REQUIRE_SIMULATED_MACHINE();
  RemoveTestTree(Root(0));
  RemoveTestTree(LocalRoot());
  Install();
  ASSERT_TRUE(Succeeded()) << LogFileText();
  const std::wstring first_recovery = RecoveryValue();
  Install();
  const std::string log = LogFileText();
  ASSERT_TRUE(Succeeded()) << log;
  EXPECT_EQ(UserDisk(), kUserDisk);
  EXPECT_EQ(FinishLines(), 2);
  EXPECT_NE(RecoveryValue(), first_recovery);
  EXPECT_TRUE(ValidateComRegistration(engine_, Root(0), 224)) << LogText();
}

TEST_F(EngineProcedureOverOldEngine, APlayerOfAnotherVersionStopsTheRunAndTheDataComesBack) {
  forge::PackageOptions options;
  options.file_version = "3.9.0.0";
  Install(PlacePackage(options));
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message(), "The Engine player version does not match the package release.");
  EXPECT_NE(LogFileText().find("[+] Previous Pie64 data was restored before completing the Engine "
                               "operation."),
            std::string::npos);
  ExpectOldEngineIntact();
}

TEST_F(EngineProcedureOverOldEngine, ADataRootInUseRollsBackAndAsksForARestart) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  for (int i = 0; i < 20; ++i) {
    sim::InjectFault(
        {"move", L"*\\ProgramData\\Vellmora.ostrevin-old-*", 1, platform::kErrorSharingViolation});
  }
#endif
  Install();
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message(),
            "The current ProgramData root is still in use. Restart Windows and retry "
            "the installation.");
  EXPECT_TRUE(engine_.TakeSnapshot().restart_required);
  std::uint32_t reboot = 0;
  EXPECT_TRUE(
      ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"RebootRequired", &reboot));
  EXPECT_EQ(reboot, 1u);
  EXPECT_NE(LogFileText().find("operation=preserve-current"), std::string::npos);
  ExpectOldEngineIntact();
}

TEST_F(EngineProcedureOverOldEngine, AFailedRegistryStepKeepsTheNewEngineAndNamesTheBackups) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  sim::InjectFault(
      {"reg_set", std::wstring(L"HKLM\\") + kUninstallKey, 1, platform::kErrorAccessDenied});
#endif
  Install();
  const std::string log = LogFileText();
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message(),
            "The Vellmora registry could not be configured. Run Setup again to finish "
            "host registration.");
  EXPECT_EQ(Read(JoinPath(Root(0), L"Vellmora.exe")).substr(0, 2), "MZ");
  EXPECT_TRUE(Exists(JoinPath(Root(0), L"VLMServ.exe")));
  EXPECT_EQ(UserDisk(), kUserDisk);
  EXPECT_EQ(FinishLines(), 1);
  EXPECT_TRUE(StagingDirectoryGone());
  for (const char* name : {"ProgramFiles", "ProgramData", "LocalAppData"}) {
    EXPECT_FALSE(NoticedBackup(log, name).empty()) << name << log;
  }
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
}

// The wizard that ran it stays open after such a failure: its journal is handed over with the
// end of the operation, and another installer process completes it instead of finding the
// machine busy while nothing runs.
TEST_F(EngineProcedureOverOldEngine, AFailureAfterTheCommitHandsItsJournalToTheNextOperation) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  sim::InjectFault(
      {"reg_set", std::wstring(L"HKLM\\") + kUninstallKey, 1, platform::kErrorAccessDenied});
  Install();
  ASSERT_FALSE(Succeeded());
  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(journal.state, kJournalCommitted);
  EXPECT_FALSE(OwnedByThisProcess(journal));

  const sim_tests::ChildResult next = sim_tests::RunInChild([&] {
    MachineOperationLock lock;
    std::string message;
    return lock.Acquire(kMachineLockTimeoutMs) && RecoverInterruptedOperation(engine_, &message)
               ? 0
               : 1;
  });
  ASSERT_TRUE(next.exited);
  EXPECT_EQ(next.code, 0) << LogFileText();
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
  EXPECT_EQ(LogFileText().find("which still runs, was left alone"), std::string::npos);
  EXPECT_EQ(UserDisk(), kUserDisk);
#endif
}

// The preservation moved the data aside, could not see its disk there and could not move it
// back either. The run still tries the restore; when that fails too, it names the copy and keeps
// the journal, so that the next run puts the data back.
TEST_F(EngineProcedureOverOldEngine, AStrandedPreservationIsRestoredOrNamedForTheNextRun) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const std::string kFailed = "Existing Pie64 data could not be preserved safely.";
  for (const bool restore_fails : {false, true}) {
    SCOPED_TRACE(restore_fails ? "the restore fails too" : "the restore succeeds");
    // The first move of the preserved tree is the preservation, the second its move back.
    sim::InjectFault({"get_attributes", L"*\\Vellmora.ostrevin-backup-*\\Pie64\\Data.vhdx", 1,
                      platform::kErrorAccessDenied});
    for (int i = 0; i < (restore_fails ? 2 : 1); ++i) {
      sim::InjectFault(
          {"move", L"*\\Vellmora.ostrevin-backup-*\\Pie64", 2, platform::kErrorWriteFault});
    }
    Install();
    sim::ClearFaults();
    const std::string log = LogFileText();
    EXPECT_FALSE(Succeeded());
    RecoveryJournal journal;
    if (!restore_fails) {
      EXPECT_EQ(Message(), kFailed);
      EXPECT_NE(log.find("[+] Previous Pie64 data was restored before completing the Engine "
                         "operation."),
                std::string::npos)
          << log;
      EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
      ExpectOldEngineIntact();
      continue;
    }
    const std::string lead = kFailed + " Pie64 recovery is retained at ";
    ASSERT_EQ(Message().rfind(lead, 0), 0u) << Message() << log;
    const platform::Path recovery =
        FromUtf8(Message().substr(lead.size(), Message().size() - lead.size() - 1));
    EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")), kUserDisk);
    EXPECT_NE(log.find("CRITICAL: automatic Pie64 recovery failed. Recovery directory: " +
                       ToUtf8(recovery) + "."),
              std::string::npos)
        << log;
    ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
    EXPECT_EQ(PathKey(journal.pie64_recovery_root), PathKey(recovery));

    Install();
    EXPECT_TRUE(Succeeded()) << LogFileText();
    EXPECT_EQ(UserDisk(), kUserDisk) << LogFileText();
  }
#endif
}

TEST_F(EngineProcedureTest, APackageOnAnotherVolumeIsCopiedIntoStaging) {
  REQUIRE_SIMULATED_MACHINE();
  const platform::Path package = L"E:\\Vellmora-Engine.rar";
  std::filesystem::copy_file(FixturePath(PlacePackage()), FixturePath(package));
  Install(package);
  EXPECT_TRUE(Succeeded()) << LogFileText();
  EXPECT_TRUE(StagingDirectoryGone());
}

// A running emulator is the user's to close: the run stops before the preservation would end it
// with force, and nothing of the installation has moved.
TEST_F(EngineProcedureOverOldEngine, ARunningPlayerIsAskedToCloseBeforeAnythingIsStopped) {
  SleepingChildren::WriteCopy(JoinPath(Root(0), L"Vellmora.exe"));
  old_[0] = RootTree(0);
  const std::size_t player = children_.Start(JoinPath(Root(0), L"Vellmora.exe"));
  Install();
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message(), "Close Vellmora normally before installing the Engine.");
  EXPECT_TRUE(children_.Running(player));
  EXPECT_EQ(LogFileText().find("Existing Pie64 data was preserved"), std::string::npos);
  EXPECT_TRUE(EntriesContaining(engine_.paths.data_base, L"ostrevin-backup").empty());
  ExpectOldEngineIntact();
}

// A player started while the Engine was being prepared stops the run before activation instead of
// being ended in the middle of it.
TEST_F(EngineProcedureTest, APlayerStartedDuringThePreparationStopsTheRunBeforeActivation) {
  REQUIRE_SIMULATED_MACHINE();
  WriteOldEngine();
  const platform::Path player = JoinPath(Root(0), L"Vellmora.exe");
  SleepingChildren::WriteCopy(player);
  TreeManifest old[3];
  for (int root = 0; root < 3; ++root) old[root] = RootTree(root);
  std::size_t started = 0;
  bool player_started = false;
  AtStage("Applying ProgramData permissions before atomic activation...", [&] {
    started = children_.Start(player);
    player_started = true;
  });
  Install();
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message(), "Close Vellmora normally before installing the Engine.");
  ASSERT_TRUE(player_started);
  EXPECT_TRUE(children_.Running(started));
  const std::string log = LogFileText();
  EXPECT_EQ(log.find("Activated new Engine root"), std::string::npos) << log;
  for (int root = 0; root < 3; ++root) EXPECT_EQ(RootTree(root), old[root]) << root;
  EXPECT_EQ(FinishLines(), 1);
  EXPECT_TRUE(StagingDirectoryGone());
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
}

// An exception in the middle of the activation unwinds through the guards: the roots roll back
// first, the user's data comes back into the restored data root, the staging directory goes.
TEST_F(EngineProcedureOverOldEngine, AnExceptionDuringActivationRollsBackRestoresAndCleansUp) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  sim::InjectFault({"move", L"*\\DO-Rarari_ovm5.ostrevin-new-*", 2, sim::kFaultThrow});
#endif
  Install();
  const std::string log = LogFileText();
  EXPECT_FALSE(Succeeded());
  const std::size_t rolled_back = log.find("[+] Engine root transaction rolled back successfully.");
  const std::size_t restored =
      log.find("[+] Previous Pie64 data was restored after the Engine transaction failed.");
  ASSERT_NE(rolled_back, std::string::npos) << log;
  ASSERT_NE(restored, std::string::npos) << log;
  EXPECT_LT(rolled_back, restored);
  ExpectOldEngineIntact();
}

// A folder of the user's that carries the install name is renamed aside like an old Engine, but
// nothing proves it the product's: it stays, and the log says where.
TEST_F(EngineProcedureTest, AUserFolderAtTheInstallNameIsKeptAfterTheCommit) {
  REQUIRE_SIMULATED_MACHINE();
  const TreeManifest user_files = {{L"Fotos\\ferias.jpg", std::string(5000, 'j')},
                                   {L"notas.txt", "minhas notas"}};
  WriteTree(Root(0), user_files);
  WriteTree(LocalRoot(), {{L"cache\\qmlcache\\old.qmlc", "old cache"}});
  Install();
  const std::string log = LogFileText();
  ASSERT_TRUE(Succeeded()) << log;
  const std::string kept = NoticedBackup(log, "ProgramFiles");
  ASSERT_FALSE(kept.empty()) << log;
  EXPECT_EQ(ReadTree(FromUtf8(kept)), user_files);
  // The per-user root is a plain tree of the product's name: its backup goes.
  EXPECT_TRUE(EntriesContaining(engine_.paths.local_app_data, L".ostrevin-").empty()) << log;
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
}

}  // namespace
}  // namespace vellmora::testing

namespace vellmora::testing {
namespace {

// The variable through which the test below hands its sandbox to the copy of itself it starts.
constexpr const char* kChildSandbox = "VELLMORA_ENGINE_PROCEDURE_CHILD_SANDBOX";

void SetHostVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
#endif
}

// Runs only as the copy the test below starts from inside the installation directory.
TEST(EngineProcedureChild, InstallsFromTheSandboxItWasGiven) {
  const char* sandbox = std::getenv(kChildSandbox);
  if (sandbox == nullptr || *sandbox == '\0') GTEST_SKIP() << "started by the test below";
  InstallerEngine engine;
  PlaceSandboxInstallation(engine, FromUtf8(sandbox));
  engine.InstallBaseV2(JoinPath(FromUtf8(sandbox), L"Downloads\\Vellmora-Engine.rar"));
  EXPECT_FALSE(engine.TakeSnapshot().last_succeeded);
}

TEST_F(EngineProcedureOverOldEngine, AnInstallerStartedFromTheInstallationStopsWithTheDataInPlace) {
  const platform::Path copy = JoinPath(Root(0), L"VellmoraSetup-copy.exe");
  std::filesystem::copy_file(FixturePath(OwnExecutablePath()), FixturePath(copy));
  old_[0] = RootTree(0);
  PlacePackage();
  SetHostVariable(kChildSandbox, ToUtf8(machine_.Sandbox()));
  const ChildResult child =
      RunChild(FixturePath(copy).string(),
               L"--gtest_filter=EngineProcedureChild.InstallsFromTheSandboxItWasGiven",
               machine_.SimRoot(), 120000);
  SetHostVariable(kChildSandbox, "");
  ASSERT_TRUE(child.finished);
  EXPECT_EQ(child.exit_code, 0);
  const std::string log = LogFileText();
  EXPECT_NE(log.find("FINISH ERROR: Run the standalone Vellmora Setup from Downloads or another "
                     "folder outside the current Vellmora installation."),
            std::string::npos)
      << log;
  // Checked right after the lock: the user's data never moved.
  EXPECT_EQ(log.find("Existing Pie64 data was preserved"), std::string::npos);
  ExpectOldEngineIntact();
}

// Through the real archive tool and, under Wine, the real win32 code: this host's hypervisor is
// not Microsoft's, so the backend refuses after everything else was prepared, and the staged
// Engine rolls back.
TEST_F(EngineProcedureTest, AnotherVendorsHypervisorStopsTheRunAtTheBackendAndRollsBack) {
#if VELLMORA_PLATFORM_SIM
  sim::ProcessorOptions processor;
  processor.hypervisor_vendor = "KVMKVMKVM";
  sim::SetProcessor(processor);
#endif
  WriteOldEngine();
  WritePie64Data();
  TreeManifest old[3];
  for (int root = 0; root < 3; ++root) old[root] = RootTree(root);
  Install();
  const std::string log = LogFileText();
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(Message().rfind("A configuração WHPX não pôde ser preparada. Verifique se Intel "
                            "VT-x/AMD SVM está habilitado no BIOS. Log: ",
                            0),
            0u)
      << Message() << "\n"
      << log;
  for (const char* done : {"[+] Extracting Vellmora Engine completed.",
                           "[+] Isolated staged COM identity across 16 binaries",
                           "[+] Emulator paths and files generated successfully.",
                           "[+] Engine root transaction rolled back successfully."}) {
    EXPECT_NE(log.find(done), std::string::npos) << done << "\n" << log;
  }
  for (int root = 0; root < 3; ++root) EXPECT_EQ(RootTree(root), old[root]) << root;
  EXPECT_EQ(UserDisk(), kUserDisk);
  EXPECT_EQ(FinishLines(), 1) << log;
  EXPECT_TRUE(StagingDirectoryGone()) << log;
  EXPECT_TRUE(UnnamedLeftovers().empty()) << log;
}

}  // namespace
}  // namespace vellmora::testing
