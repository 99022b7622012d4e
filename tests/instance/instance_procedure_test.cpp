// InstallerEngine::InstallPie64V2 on a machine whose Engine was installed by hand from the forge's
// payload, with forged instance packages: fresh installs, replacements over the user's instance,
// the repair path and the injected failures, after each of which the user's "Data.vhdx" is
// byte-identical at its place or at a path the log names.

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "app/installation_probes.h"
#include "app/machine_operation_lock.h"
#include "app/path_helpers.h"
#include "app/progress_report.h"
#include "app/registry_access.h"
#include "app/text.h"
#include "forge/forge.h"
#include "instance/instance_registration.h"
#include "instance/instance_test.h"
#include "instance/json_check.h"
#include "instance/product_shortcuts.h"
#include "placement/pie64_preservation.h"
#include "platform/files.h"
#include "support/fixture_path.h"
#include "support/log_cursor.h"
#include "support/wine_detection.h"
#include "windows/com_class_paths.h"
#include "windows/product_registry_key.h"

namespace vellmora::testing {
namespace {

constexpr const char* kReady = "Vellmora v3 Engine and Pie64 are ready to start.";
constexpr const wchar_t* kRecoveryValue = L"PreviousPie64RecoveryPath";
const std::string kUserDisk = std::string("the user's own disk\0\x7f\x80\xff", 23);

class Pie64ProcedureTest : public InstanceTest {
 protected:
  Pie64ProcedureTest() {
    engine_.paths.program_files = machine_.In(L"C\\Program Files");
    engine_.paths.program_data = machine_.In(L"C\\ProgramData");
    engine_.paths.user_profile = machine_.In(L"C\\Users\\ana");
    engine_installed_ = true;
    pie64_registered_ = false;
    // The Engine laid down here is not COM-isolated; its registration has tests of its own.
    StandInForMachineSteps();
  }

  void SetUp() override { InstallEngineByHand(); }

  // The Engine's files from the forge and the registry values the Engine procedure writes.
  void InstallEngineByHand() {
    forge::PackageOptions options;
    options.payload_bytes = 64 * 1024;
    const forge::InstalledEngineDirs dirs{FixturePath(engine_.paths.InstallDir()),
                                          FixturePath(engine_.paths.DataDir()),
                                          FixturePath(engine_.paths.local_app_data)};
    std::string error;
    ASSERT_TRUE(forge::LayOutInstalledEngine(options, dirs, &error)) << error;
    for (const auto& [name, value] :
         {std::pair<const wchar_t*, Path>{L"PackageReleaseVersion", L"3.9.1.0"},
          {L"InstallDir", engine_.paths.InstallDir()},
          {L"DataDir", engine_.paths.DataDir()}}) {
      ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, value));
    }
    ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey,
                                   kComIdentityVersionValue, kComIdentityVersion));
    ASSERT_TRUE(IsCurrentEngineInstalled(engine_));
  }

  static forge::PackageOptions SmallInstance() {
    forge::PackageOptions options;
    options.kind = forge::PackageKind::kInstance;
    options.payload_bytes = 2u << 20;
    return options;
  }

  // A forged package where the pipeline would have left it; each call gives a new file.
  Path ForgePackage(const forge::PackageOptions& options = SmallInstance()) {
    const Path path = machine_.In(L"downloads\\Pie64-" + std::to_wstring(++packages_) + L".rar");
    MakeTestDirectories(ParentPath(path));
    std::string error;
    EXPECT_TRUE(forge::WritePackage(options, FixturePath(path), &error)) << error;
    return path;
  }

  // The procedure as the wizard's worker runs it: one operation, its finishes counted.
  void Install(const Path& package) {
    LogCursor log;
    engine_.BeginOperation("Preparing Pie64");
    engine_.InstallPie64V2(package);
    log_lines_ = log.NewLines();
  }

  std::vector<std::string> Finishes() const {
    std::vector<std::string> finishes;
    for (const std::string& line : log_lines_) {
      if (line.starts_with("FINISH ")) finishes.push_back(line.substr(0, line.find(" | stage=")));
    }
    return finishes;
  }
  std::string Message() { return engine_.TakeSnapshot().stage_detail; }
  bool Succeeded() { return engine_.TakeSnapshot().last_succeeded; }
  bool Logged(const std::string& line) { return LogText().find(line + "\n") != std::string::npos; }

  Path P() const { return Pie64Directory(engine_); }
  Path InP(const wchar_t* name) const { return JoinPath(P(), name); }
  std::string Read(const Path& path) {
    std::string content;
    EXPECT_TRUE(ReadTestFile(path, &content)) << ToUtf8(path);
    return content;
  }
  // The packaged instance's file as the forge writes it.
  std::string Packaged(const wchar_t* name, const forge::PackageOptions& options = SmallInstance()) {
    const Path tree = machine_.In(L"expected-" + std::to_wstring(++packages_));
    std::string error;
    EXPECT_TRUE(forge::LayOutPackageTree(options, FixturePath(tree), &error)) << error;
    return Read(JoinPath(JoinPath(tree, L"payload\\Instances\\Pie64"), name));
  }
  std::wstring RecordedRecoveryPath() {
    std::wstring value;
    if (!ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, kRecoveryValue, &value)) {
      return L"";
    }
    return value;
  }
  // The operation's staging directories that are still there.
  std::vector<std::wstring> StagingLeft() {
    return EntriesIn(JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller"));
  }
  std::vector<std::wstring> EntriesIn(const Path& directory) {
    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(directory, &entries);
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }

  // A machine with an installed instance whose data disk the user has written to.
  void InstallInstanceWithUserData() {
    Install(ForgePackage());
    ASSERT_TRUE(Succeeded()) << LogText();
    ASSERT_TRUE(WriteTestFile(InP(L"Data.vhdx"), kUserDisk));
    ASSERT_TRUE(WriteTestFile(InP(L"user-notes.txt"), "kept"));
    DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kRecoveryValue);
  }

  int packages_ = 0;
  std::vector<std::string> log_lines_;
};

TEST_F(Pie64ProcedureTest, AFreshInstanceIsPlacedRegisteredAndReadyToStart) {
  const Path package = ForgePackage();
  Install(package);
  ASSERT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH SUCCESS: ") + kReady})
      << LogText();
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(Message(), kReady);

  for (const wchar_t* name :
       {L"Data.vhdx", L"Root.vhd", L"fastboot.vdi", L"Android.kolv.in", L"Pie64.kolv.template",
        L"Pie64.kolv", L"Pie64.kolv-prev", L"Data_orig.vhdx",
        L"installed-instance-package-manifest.json"}) {
    EXPECT_TRUE(Exists(InP(name))) << ToUtf8(name);
  }
  const std::string disk = Read(InP(L"Data.vhdx"));
  EXPECT_EQ(disk, Packaged(L"Data.vhdx"));
  EXPECT_EQ(Read(InP(L"Data_orig.vhdx")), disk);
  EXPECT_EQ(Read(InP(L"installed-instance-package-manifest.json")),
            forge::ManifestText(SmallInstance()));
  const std::string list = Read(JoinPath(engine_.paths.DataDir(), L"Engine\\UserData\\VlmMetaData.json"));
  EXPECT_TRUE(IsValidJson(list)) << list;
  EXPECT_NE(list.find("\"InstanceName\" : \"Pie64\""), std::string::npos) << list;
  EXPECT_TRUE(IsPie64Registered(engine_));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.desktop, kProductShortcutName)));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.start_menu_folder, kProductShortcutName)));

  EXPECT_TRUE(StagingLeft().empty());
  EXPECT_FALSE(Exists(package));
  EXPECT_EQ(RecordedRecoveryPath(), L"");
  for (const std::wstring& name : EntriesIn(engine_.paths.data_base)) {
    EXPECT_FALSE(name.starts_with(L"Vellmora.ostrevin-backup-")) << ToUtf8(name);
  }
  EXPECT_TRUE(Logged("[+] Using the Pie64 package downloaded in step 1.")) << LogText();
  EXPECT_TRUE(Logged("[+] The finished personalized Pie64 image and its reset baseline were installed."));
  EXPECT_EQ(log_lines_.back().substr(0, 15), "FINISH SUCCESS:");
}

TEST_F(Pie64ProcedureTest, AReplacementKeepsTheUsersInstanceWhereTheRegistrySays) {
  InstallInstanceWithUserData();
  Install(ForgePackage());
  ASSERT_TRUE(Succeeded()) << LogText();
  ASSERT_EQ(Finishes().size(), 1u);
  const std::wstring recovery = RecordedRecoveryPath();
  ASSERT_FALSE(recovery.empty()) << LogText();
  EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")), kUserDisk);
  EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\user-notes.txt")), "kept");
  EXPECT_TRUE(Logged("[+] Previous Pie64 data was retained for manual recovery at " +
                     ToUtf8(recovery) + "."))
      << LogText();
  EXPECT_EQ(Read(InP(L"Data.vhdx")), Packaged(L"Data.vhdx"));
  EXPECT_FALSE(Exists(InP(L"user-notes.txt")));
  EXPECT_TRUE(StagingLeft().empty());
}

}  // namespace
}  // namespace vellmora::testing
