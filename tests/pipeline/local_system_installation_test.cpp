// The unattended installation and uninstall as a fleet tool runs them: as LocalSystem in session
// 0, whose own profile and hive nobody who starts the player ever sees. The per-user parts belong
// to the user signed in at the console, and the uninstall finds them again whoever runs it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "base/user_hive.h"
#include "instance/player_start.h"
#include "pipeline/pipeline_test.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sessions.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#include "support/ordinary_user.h"

namespace vellmora::testing {
namespace {

using forge::PackageKind;

constexpr const wchar_t* kUserProfile = L"C:\\Users\\vellmora";
constexpr const wchar_t* kSystemProfile = L"C:\\Windows\\System32\\config\\systemprofile";
constexpr const char* kNobodySignedIn =
    "Vellmora is being installed as LocalSystem and nobody is signed in at the console: its "
    "per-user parts (the player's data, shortcuts and settings) belong to the user who will start "
    "it. Nothing was changed; run the installation again once a user has signed in.";

struct Account {
  const char* name;
  bool local_system;
  bool console_signed_in;
};

void PrintTo(const Account& account, std::ostream* out) { *out << account.name; }

class LocalSystemInstallationTest : public PipelineTest {
 protected:
  void SetUp() override {
    REQUIRE_SIMULATED_MACHINE();
    PipelineTest::SetUp();
    if (IsSkipped()) return;
    ServeTheRunningTestFromDriveD();
    source_ = LayIntoFolder({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  }
  void TearDown() override { UseUserHive(L""); }

  // A new process of the installer, as the account says, running one operation.
  int RunAs(const Account& account, int (InstallerEngine::*operation)()) {
    // Both simulated flags are set before the new engine exists and stay set after this call
    // returns, so later checks in the same test, such as KeyInHive or HiveFileFree, run under the
    // last account used.
    sim::SetLocalSystem(account.local_system);
    sim::SetConsoleUserSignedIn(account.console_signed_in);
    // Every run gets a fresh engine, replacing the previous one; run_ keeps the last one so a test
    // can still read its paths, for example the user_sid it resolved.
    run_ = std::make_unique<InstallerEngine>();
    run_->package_source = source_;
    // Skipping first makes NewLines below hold only this run's log lines, which Logged and
    // LoggedStartingWith then search.
    log_.Skip();
    // Calls the chosen member function, InstallAllBlocking or UninstallBlocking, on the new
    // engine; its return value is the process exit code the tests compare with 0 or 1.
    const int exit_code = ((*run_).*operation)();
    lines_ = log_.NewLines();
    // The snapshot taken after the run supplies stage_detail and restart_required to the
    // assertions.
    after_ = run_->TakeSnapshot();
    return exit_code;
  }
  int InstallAs(const Account& account) { return RunAs(account, &InstallerEngine::InstallAllBlocking); }
  int UninstallAs(const Account& account) { return RunAs(account, &InstallerEngine::UninstallBlocking); }

  static Path In(const wchar_t* profile, const wchar_t* relative) {
    return JoinPath(profile, relative);
  }
  // A key of a user's hive, whoever the process runs as.
  static bool KeyInHive(const std::wstring& sid, const wchar_t* key) {
    platform::RegistryKey opened;
    return platform::RegOpenKeyExW(RegistryRoot::kUsers, sid + L"\\" + key,
                                   platform::kKeyQueryValue, &opened) == platform::kErrorSuccess;
  }
  // The per-user parts a user gets from an installation.
  static std::vector<Path> UserParts(const wchar_t* profile) {
    return {In(profile, L"AppData\\Local\\DO-Rarari_ovm5"), In(profile, L"Desktop\\Vell Mora.lnk"),
            In(profile, L"AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vellmora")};
  }

  // The package folder SetUp lays out once and every RunAs points its engine at.
  std::wstring source_;
  std::unique_ptr<InstallerEngine> run_;
};

TEST_F(LocalSystemInstallationTest, ThePerUserPartsGoToTheConsoleUserAndTheProductKeyNamesThem) {
  ASSERT_EQ(InstallAs({"LocalSystem", true, true}), 0) << log_.NewText();
  // The SID of the user at the console; the engine must pick this one, not LocalSystem's own.
  const std::wstring user = sim::MachineUserSid();
  EXPECT_EQ(run_->paths.user_sid, user);
  for (const Path& part : UserParts(kUserProfile)) EXPECT_TRUE(Exists(part)) << ToUtf8(part);
  for (const Path& part : UserParts(kSystemProfile)) EXPECT_FALSE(Exists(part)) << ToUtf8(part);
  EXPECT_TRUE(KeyInHive(user, kEngineNamespaceKey));
  EXPECT_TRUE(KeyInHive(user, kProductKey));
  EXPECT_FALSE(KeyInHive(platform::kLocalSystemSid, kEngineNamespaceKey));
  EXPECT_FALSE(KeyInHive(platform::kLocalSystemSid, kProductKey));
  // The machine-wide product key records the chosen user under UserProfiles\<sid>, with their
  // profile and desktop. This record lets a later uninstall find the user whoever runs it.
  const std::wstring record = std::wstring(kProductKey) + L"\\UserProfiles\\" + user;
  EXPECT_TRUE(RegistryStringEquals(RegistryRoot::kLocalMachine, record.c_str(), L"Profile",
                                   kUserProfile));
  EXPECT_TRUE(RegistryStringEquals(RegistryRoot::kLocalMachine, record.c_str(), L"Desktop",
                                   In(kUserProfile, L"Desktop")));
  EXPECT_TRUE(Logged("LOG: [*] Running as LocalSystem: the per-user parts go to the profile " +
                     ToUtf8(kUserProfile) + " of the user signed in at the console (" +
                     ToUtf8(user) + ")."))
      << log_.NewText();
}

// Asking for an exit code of 1 alone is not enough: every check after it shows the refusal
// happened before any step began.
TEST_F(LocalSystemInstallationTest, WithNobodySignedInItRefusesBeforeAnythingChanges) {
  EXPECT_EQ(InstallAs({"LocalSystem", true, false}), 1);
  EXPECT_EQ(after_.stage_detail, kNobodySignedIn);
  // The Step 1/4 line never appears, so the pipeline never started.
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 1/4"));
  EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_FALSE(Exists(run_->paths.InstallDir()));
  EXPECT_FALSE(StagingLeft());
  for (const Path& part : UserParts(kSystemProfile)) EXPECT_FALSE(Exists(part)) << ToUtf8(part);
}

// The diagnostics rewrite per-user parts too: with nobody signed in they would land in the system
// profile and hive.
TEST_F(LocalSystemInstallationTest, WithNobodySignedInTheDiagnosticsRefuseWithTheirFailureCode) {
  // Each diagnostic is a member function taking a drive string and returning its own failure code
  // (29, 1114 or 1603), which the refusal must keep.
  struct Diagnostic {
    const char* name;
    int (InstallerEngine::*run)(const std::string&);
    int failure_code;
  };
  const Diagnostic diagnostics[] = {
      {"registry", &InstallerEngine::RunRegistryDiagnostic, 29},
      {"COM", &InstallerEngine::RunComDiagnostic, 1114},
      {"Pie64", &InstallerEngine::RunPie64Diagnostic, 1603},
  };
  // Set once for all three; each engine below is built after these flags are in place.
  sim::SetLocalSystem(true);
  sim::SetConsoleUserSignedIn(false);
  for (const Diagnostic& diagnostic : diagnostics) {
    SCOPED_TRACE(diagnostic.name);
    InstallerEngine engine;
    EXPECT_EQ((engine.*diagnostic.run)("C:"), diagnostic.failure_code);
    EXPECT_EQ(engine.TakeSnapshot().stage_detail, kNobodySignedIn);
    EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
    EXPECT_FALSE(KeyInHive(platform::kLocalSystemSid, kEngineNamespaceKey));
  }
}

// Only the LocalSystem flag is set. The console user is not involved here, so the refusal rests on
// the account alone.
TEST_F(LocalSystemInstallationTest, ThePlayerIsNeverStartedAsLocalSystem) {
  sim::SetLocalSystem(true);
  InstallerEngine engine;
  MachineOperationLock lock;
  // A zero timeout means no waiting; the test holds the machine lock itself and passes it to
  // StartPlayer.
  ASSERT_TRUE(lock.Acquire(0));
  log_.Skip();
  EXPECT_FALSE(StartPlayer(engine, &lock));
  // No shell open was recorded, so the player was not launched by any route.
  EXPECT_TRUE(sim::RecordedShellOpens().empty());
  EXPECT_NE(log_.NewText().find("Pie64 was not started: the installer runs as LocalSystem or in "
                                "session 0"),
            std::string::npos);
}

// Installed by a fleet tool as LocalSystem for the user at the console, then removed by whoever:
// the recorded user's parts go every time, and the log says whose they were.
class LocalSystemUninstallTest : public LocalSystemInstallationTest,
                                 public ::testing::WithParamInterface<Account> {};

// The installation always runs as LocalSystem with the user signed in. Only the uninstalling
// account varies, and each one must remove the same recorded user's parts and keys.
TEST_P(LocalSystemUninstallTest, TheRecordedUsersPartsGoWhoeverRemovesTheProduct) {
  ASSERT_EQ(InstallAs({"LocalSystem", true, true}), 0) << log_.NewText();
  ASSERT_EQ(UninstallAs(GetParam()), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, "Vellmora and its Pie64 instance were removed.");
  const std::wstring user = sim::MachineUserSid();
  for (const Path& part : UserParts(kUserProfile)) EXPECT_FALSE(Exists(part)) << ToUtf8(part);
  EXPECT_FALSE(KeyInHive(user, kEngineNamespaceKey));
  EXPECT_FALSE(KeyInHive(user, kProductKey));
  EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  EXPECT_TRUE(Logged("LOG: Removing the per-user parts of the profile " + ToUtf8(kUserProfile) +
                     " (" + ToUtf8(user) + ")."))
      << log_.NewText();
}

// Covers LocalSystem with nobody at the console, LocalSystem with the user there, and a
// non-LocalSystem run with the user signed in.
INSTANTIATE_TEST_SUITE_P(Accounts, LocalSystemUninstallTest,
                         ::testing::Values(Account{"LocalSystemWithNobodySignedIn", true, false},
                                           Account{"LocalSystemWithTheUserSignedIn", true, true},
                                           Account{"TheUserAsAdministrator", false, true}),
                         [](const auto& account) { return std::string(account.param.name); });

// Installed for the user at the console, removed by a fleet tool while that user is signed out:
// their hive is not loaded, so the uninstall loads it for the time it needs it.
class SignedOutUserUninstallTest : public LocalSystemInstallationTest {
 protected:
  void SetUp() override {
    LocalSystemInstallationTest::SetUp();
    if (IsSkipped()) return;
    // Each derived test starts from an installed product whose keys sit in the console user's
    // hive, which this SetUp confirms before any uninstall.
    ASSERT_EQ(InstallAs({"LocalSystem", true, true}), 0) << log_.NewText();
    user_ = sim::MachineUserSid();
    ASSERT_TRUE(KeyInHive(user_, kEngineNamespaceKey));
  }
  void TearDown() override {
    // Releases a hive the in-use case may have loaded under this name, even if its test failed
    // before doing so itself. The result is ignored because most tests never load it.
    platform::RegUnLoadKeyW(L"SomeoneElse");
    LocalSystemInstallationTest::TearDown();
  }
  static platform::Path HiveFile() { return In(kUserProfile, L"NTUSER.DAT"); }
  // Nothing holds the user's hive file now: the uninstall let it go.
  static bool HiveFileFree() {
    // Loading a hive file needs both privileges; they are enabled each time because the check may
    // run before any other load.
    EXPECT_EQ(platform::EnableTokenPrivilege(L"SeRestorePrivilege"), platform::kErrorSuccess);
    EXPECT_EQ(platform::EnableTokenPrivilege(L"SeBackupPrivilege"), platform::kErrorSuccess);
    // A load under a scratch name succeeds only if no one else holds the file. Unloading it at
    // once leaves the hive as it was.
    if (platform::RegLoadKeyW(L"HiveCheck", HiveFile()) != platform::kErrorSuccess) return false;
    return platform::RegUnLoadKeyW(L"HiveCheck") == platform::kErrorSuccess;
  }
  // The user's keys as they find them when they next sign in.
  bool KeyAfterSignIn(const wchar_t* key) {
    // Leaves the user signed in for the rest of the test, so their hive becomes visible to
    // KeyInHive.
    sim::SetConsoleUserSignedIn(true);
    return KeyInHive(user_, key);
  }
  // The exact line the uninstall logs only when it had to load a signed-out user's hive itself.
  std::string HiveLoadedLine() const {
    return "LOG: [*] Loaded the registry hive of the profile " + ToUtf8(kUserProfile) + " (" +
           ToUtf8(user_) + "), whose user is not signed in, to remove its Vellmora keys.";
  }

  std::wstring user_;
};

TEST_F(SignedOutUserUninstallTest, TheirKeysGoThroughTheirHiveWhichIsUnloadedAfterwards) {
  // An unrelated key in the same hive; it must survive to show that only the product's keys are
  // deleted.
  const std::wstring neighbour = L"SOFTWARE\\Ostrevin\\Other";
  {
    // The scope closes the new key before the uninstall runs.
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegCreateKeyExW(RegistryRoot::kUsers, user_ + L"\\" + neighbour,
                                        platform::kKeySetValue, &key),
              platform::kErrorSuccess);
  }
  ASSERT_EQ(UninstallAs({"LocalSystemWithNobodySignedIn", true, false}), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, "Vellmora and its Pie64 instance were removed.");
  EXPECT_TRUE(Logged(HiveLoadedLine())) << log_.NewText();
  EXPECT_TRUE(HiveFileFree());
  // The hive was unloaded cleanly, so no restart is asked for.
  EXPECT_FALSE(after_.restart_required);
  EXPECT_FALSE(KeyAfterSignIn(kEngineNamespaceKey));
  EXPECT_FALSE(KeyInHive(user_, kProductKey));
  EXPECT_TRUE(KeyInHive(user_, neighbour.c_str()));  // only the product's keys go
}

TEST_F(SignedOutUserUninstallTest, ASignedInUsersHiveIsUsedAsTheSystemLoadedIt) {
  ASSERT_EQ(UninstallAs({"LocalSystemWithTheUserSignedIn", true, true}), 0) << log_.NewText();
  EXPECT_FALSE(Logged(HiveLoadedLine()));
  EXPECT_FALSE(KeyInHive(user_, kEngineNamespaceKey));
  EXPECT_FALSE(KeyInHive(user_, kProductKey));
}

TEST_F(SignedOutUserUninstallTest, ARemovalThatFailsInTheirHiveStillUnloadsIt) {
  // Makes the first deletion of a matching tree fail with Windows error 5. The uninstall must
  // still unload the hive and keep the product key for a later run.
  sim::InjectFault({"reg_delete_tree", L"HKCU\\SOFTWARE\\Pellucador_ovm5*", 1, 5});
  EXPECT_EQ(UninstallAs({"LocalSystemWithNobodySignedIn", true, false}), 1);
  EXPECT_EQ(after_.stage_detail,
            "Vellmora cleanup is incomplete; no other Pellucador installation was changed.");
  EXPECT_TRUE(Logged(HiveLoadedLine())) << log_.NewText();
  EXPECT_TRUE(HiveFileFree());
  EXPECT_TRUE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_TRUE(KeyAfterSignIn(kEngineNamespaceKey));
}

// Three distinct reasons a signed-out user's hive cannot be loaded, each arranged differently in
// Arrange.
enum class HiveObstacle { kInUseElsewhere, kHiveFileMissing, kNoPrivilege };

struct UnloadableHive {
  const char* name;
  HiveObstacle obstacle;
  // A prefix only: the logged line continues with the system's text for the error code.
  const char* reason;  // the log line's, after the profile; <file> stands for the hive file
};

void PrintTo(const UnloadableHive& hive, std::ostream* out) { *out << hive.name; }

class UnloadableHiveUninstallTest : public SignedOutUserUninstallTest,
                                    public ::testing::WithParamInterface<UnloadableHive> {
 protected:
  // kInUseElsewhere loads the hive file under another name so it is held (error 32).
  // kHiveFileMissing deletes NTUSER.DAT (error 2). kNoPrivilege makes enabling SeRestorePrivilege
  // fail with 1300.
  void Arrange(HiveObstacle obstacle) {
    switch (obstacle) {
      case HiveObstacle::kInUseElsewhere:
        ASSERT_EQ(platform::EnableTokenPrivilege(L"SeRestorePrivilege"), platform::kErrorSuccess);
        ASSERT_EQ(platform::EnableTokenPrivilege(L"SeBackupPrivilege"), platform::kErrorSuccess);
        ASSERT_EQ(platform::RegLoadKeyW(L"SomeoneElse", HiveFile()), platform::kErrorSuccess);
        return;
      case HiveObstacle::kHiveFileMissing:
        AsOrdinaryUser(
            [&] { ASSERT_EQ(platform::DeleteFileW(HiveFile()), platform::kErrorSuccess); });
        return;
      case HiveObstacle::kNoPrivilege:
        sim::InjectFault({"adjust_privileges", L"SeRestorePrivilege", 1, 1300});
        return;
    }
  }
};

// A hive that cannot be loaded keeps the user's keys, and the uninstall says so: the product key,
// which names the profile, stays for a run that can reach them.
TEST_P(UnloadableHiveUninstallTest, LeavesTheirKeysAndSaysTheRemovalIsIncomplete) {
  // Set before Arrange so the obstacle is prepared in the same signed-out LocalSystem state the
  // uninstall then runs in.
  sim::SetLocalSystem(true);
  sim::SetConsoleUserSignedIn(false);
  Arrange(GetParam().obstacle);
  EXPECT_EQ(UninstallAs({"LocalSystemWithNobodySignedIn", true, false}), 1);
  EXPECT_EQ(after_.stage_detail,
            "Vellmora cleanup is incomplete; no other Pellucador installation was changed. The "
            "Vellmora registry keys of the user profile " +
                ToUtf8(kUserProfile) +
                " remain: the user's registry hive could not be loaded (see the log).");
  std::string reason = GetParam().reason;
  if (size_t at = reason.find("<file>"); at != std::string::npos) {
    reason.replace(at, 6, ToUtf8(HiveFile()));
  }
  // A prefix match, because the reason ends at "(Windows error N: " and the system's message
  // follows.
  EXPECT_TRUE(LoggedStartingWith("LOG: Could not load the registry hive of the profile " +
                                 ToUtf8(kUserProfile) + " (" + ToUtf8(user_) + "): " + reason))
      << log_.NewText();
  // The product and uninstall keys stay, since they name the profile whose keys a later run still
  // has to remove.
  EXPECT_TRUE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_TRUE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  // The user's files are removed even though the registry part could not be.
  EXPECT_FALSE(Exists(In(kUserProfile, L"AppData\\Local\\DO-Rarari_ovm5")));
  // Frees the hive the in-use case held, so signing in can expose the user's remaining keys; for
  // the other cases the call finds nothing to unload.
  platform::RegUnLoadKeyW(L"SomeoneElse");
  EXPECT_TRUE(KeyAfterSignIn(kEngineNamespaceKey));
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, UnloadableHiveUninstallTest,
    ::testing::Values(
        UnloadableHive{"FileInUseElsewhere", HiveObstacle::kInUseElsewhere,
                       "its hive file <file> could not be loaded (Windows error 32: "},
        UnloadableHive{"HiveFileMissing", HiveObstacle::kHiveFileMissing,
                       "its hive file <file> cannot be found (Windows error 2: "},
        UnloadableHive{"NoPrivilege", HiveObstacle::kNoPrivilege,
                       "the installer may not load registry hives (Windows error 1300: "}),
    [](const auto& hive) { return std::string(hive.param.name); });

}  // namespace
}  // namespace vellmora::testing
#endif
