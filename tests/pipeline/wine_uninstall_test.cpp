// The installer executable under Wine, through the real registry, files and service manager, on an
// installation the test lays down on D: the way the procedures leave one (the full installation
// stops at the virtualization backend under Wine): "--debug-registry" rewrites the product's
// entries, and the uninstall entry's quiet command removes the product, while the side-by-side
// edition's keys, files and driver stay byte for byte.

#include <gtest/gtest.h>

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "platform/files.h"
#include "platform/services.h"
#include "support/child_process.h"
#include "support/service_records.h"
#include "support/wine_detection.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {
namespace {

// The side-by-side edition's key, written under both the machine and user roots by
// LayDownForeignEdition, and deleted from both only in TearDown, so each run of the installer must
// leave it as it was.
constexpr const wchar_t* kEditionKey = L"SOFTWARE\\Pellucador_kta5";
constexpr const wchar_t* kEditionDriver = L"PellucadorDrv_kta5";

// Lays down a product installation and a foreign edition on the real Wine registry, files and
// service manager, runs the installer as a child process, and compares the foreign edition's state
// before and after each run.
class WineUninstallTest : public PipelineTest {
 protected:
  void SetUp() override {
    if (TestMachine::IsSimulated() || !RunningUnderWine()) {
      GTEST_SKIP() << "runs the Windows executable under Wine";
    }
    // Clears any leftovers from an earlier run, so the paths and keys the test checks are present
    // only because this test wrote them.
    RemoveProduct();
  }
  void TearDown() override {
    // On a simulated machine SetUp skipped before writing anything, so there is nothing to clean.
    if (TestMachine::IsSimulated()) return;
    RemoveProduct();
    // The driver record and edition keys are removed here and not in RemoveProduct, because the
    // runs under test must leave them in place.
    DeleteServiceRecord(kEditionDriver);
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      DeleteRegistryTree(root, kEditionKey);
    }
  }
  // Product and engine namespace keys are cleared under both roots because the test expects the
  // uninstall to leave neither behind; the uninstall entry exists only under the machine root.
  void RemoveProduct() {
    RemoveTestTree(L"D:\\Vellmora");
    RemoveTestTree(L"D:\\ProgramData\\Vellmora");
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      DeleteRegistryTree(root, kProductKey);
      DeleteRegistryTree(root, kEngineNamespaceKey);
    }
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kUninstallKey);
  }
  // With an empty name this yields the edition folder itself, which is used both as the directory
  // to create and as the InstallDir value.
  Path Foreign(const wchar_t* name) const {
    return JoinPath(machine_.In(L"Pellucador_kta5"), name);
  }

  // What the Engine and instance procedures leave on D:, and the product key that points there.
  void LayDownInstallation() {
    ASSERT_TRUE(MakeTestDirectories(L"D:\\Vellmora"));
    ASSERT_TRUE(MakeTestDirectories(L"D:\\ProgramData\\Vellmora\\Engine\\Pie64"));
    ASSERT_TRUE(WriteTestFile(L"D:\\Vellmora\\Vellmora.exe", "MZ player"));
    ASSERT_TRUE(WriteTestFile(L"D:\\ProgramData\\Vellmora\\VellmoraOX.conf", "klv.x=\"1\"\r\n"));
    ASSERT_TRUE(WriteTestFile(L"D:\\ProgramData\\Vellmora\\Engine\\Pie64\\Data.vhdx", "disk"));
    // InstallDir keeps its trailing backslash; the diagnostic is later expected to copy exactly
    // this string into the engine namespace key.
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir",
                                    L"D:\\Vellmora\\"));
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"DataDir",
                                    L"D:\\ProgramData\\Vellmora"));
    // A fixed MachineID, so the test can check that the diagnostic leaves it unchanged.
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"MachineID",
                                    L"11111111-2222-3333-4444-555555555555"));
  }
  void LayDownForeignEdition() {
    ASSERT_TRUE(MakeTestDirectories(Foreign(L"")));
    ASSERT_TRUE(WriteTestFile(Foreign(L"KolvSVC.exe"), "MZ foreign"));
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      ASSERT_TRUE(WriteRegistryString(root, kEditionKey, L"InstallDir", Foreign(L"")));
      ASSERT_TRUE(WriteRegistryDword(root, kEditionKey, L"IsUpgrade", 1));
    }
    // Deleting first means CreateKernelDriverRecord never meets a record of the same name left by
    // an aborted run.
    DeleteServiceRecord(kEditionDriver);
    ASSERT_TRUE(CreateKernelDriverRecord(kEditionDriver, Foreign(L"KolvDrv_kta5.sys")));
  }
  // Builds a text snapshot: one "dir upgrade" line per root, the edition executable's content, and
  // a "service" line only when all four service-manager calls return 0. Failed reads leave an
  // empty string and 0, so a removed value still changes the snapshot; "C:\x 1" would become " 0".
  std::string ForeignState() {
    std::string state;
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      std::wstring dir;
      std::uint32_t upgrade = 0;
      ReadRegistryString(root, kEditionKey, L"InstallDir", &dir);
      ReadRegistryDword(root, kEditionKey, L"IsUpgrade", &upgrade);
      state += ToUtf8(dir) + " " + std::to_string(upgrade) + "\n";
    }
    std::string content;
    ReadTestFile(Foreign(L"KolvSVC.exe"), &content);
    state += content + "\n";
    platform::ServiceHandle manager, service;
    platform::ServiceConfig config;
    std::uint32_t current = 0;
    if (platform::OpenSCManagerW(platform::kScManagerConnect, &manager) == 0 &&
        platform::OpenServiceW(manager, kEditionDriver,
                               platform::kServiceQueryConfig | platform::kServiceQueryStatus,
                               &service) == 0 &&
        platform::QueryServiceConfigW(service, &config) == 0 &&
        platform::QueryServiceStatusEx(service, &current) == 0) {
      state += "service " + std::to_string(config.start_type) + " " + std::to_string(current) +
               " " + ToUtf8(config.binary_path_name) + "\n";
    }
    return state;
  }
  // Skip marks the log position, so NewLines holds only this run's lines; the 300000 ms limit is
  // five minutes, and a timeout fails the test while the exit code is still returned.
  int Run(const std::string& executable, const std::wstring& command_line) {
    log_.Skip();
    ChildResult result = RunChild(executable, command_line, "", 300000);
    lines_ = log_.NewLines();
    EXPECT_TRUE(result.finished);
    return result.exit_code;
  }
};

TEST_F(WineUninstallTest, TheQuietCommandRemovesWhatTheRegistryDiagnosticRegistered) {
  LayDownInstallation();
  LayDownForeignEdition();
  const std::string foreign_before = ForeignState();
  // Without the service line both snapshots would omit the driver, and the later equality checks
  // would not cover it.
  ASSERT_NE(foreign_before.find("service "), std::string::npos);

  ASSERT_EQ(Run(BuiltExecutable(VELLMORA_SETUP_EXE), L"--debug-registry D:"), 0) << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith(
      "FINISH SUCCESS: Registry diagnostic completed successfully."))
      << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: Registry candidate ["));
  std::wstring value;
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kEngineNamespaceKey, L"InstallDir",
                                 &value));
  EXPECT_EQ(value, L"D:\\Vellmora\\");
  EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"MachineID", &value));
  EXPECT_EQ(value, L"11111111-2222-3333-4444-555555555555");
  std::wstring quiet;
  ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey,
                                 L"QuietUninstallString", &quiet));
  // The quiet command must be a quoted program path followed by the switch. For "\"a\"
  // --uninstall" (15 characters, suffix 13), the size check passes at 15 > 14, and substr(1, 1)
  // gives "a", dropping the opening quote and the suffix with its closing quote.
  const std::wstring suffix = L"\" --uninstall";
  ASSERT_GT(quiet.size(), suffix.size() + 1);
  ASSERT_EQ(quiet.substr(quiet.size() - suffix.size()), suffix);
  const std::wstring copy = quiet.substr(1, quiet.size() - suffix.size() - 1);
  // The diagnostic alone must already leave the foreign edition untouched.
  EXPECT_EQ(ForeignState(), foreign_before);

  // Runs the kept copy that the uninstall entry names, not the built executable.
  ASSERT_EQ(Run(ToUtf8(copy), L"--uninstall"), 0) << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith("FINISH SUCCESS: Vellmora and its Pie64 instance were removed."))
      << log_.NewText();
  // The copy cannot delete its own folder while running, so the log must name that folder as
  // scheduled for removal at restart.
  EXPECT_TRUE(Logged("LOG: The running installer copy " + ToUtf8(ParentPath(copy)) +
                     " was scheduled for removal at the next restart."))
      << log_.NewText();
  EXPECT_FALSE(Exists(L"D:\\Vellmora"));
  EXPECT_FALSE(Exists(L"D:\\ProgramData\\Vellmora"));
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    EXPECT_FALSE(RegistryKeyPresent(root, kProductKey));
    EXPECT_FALSE(RegistryKeyPresent(root, kEngineNamespaceKey));
  }
  EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  // The uninstall must remove only the product: the foreign edition's keys, file and driver record
  // compare equal to the first snapshot.
  EXPECT_EQ(ForeignState(), foreign_before);
  // The copy itself goes at the next restart; nobody will run it again before that.
  RemoveTestTree(ParentPath(copy));
}

}  // namespace
}  // namespace vellmora::testing
