// InstallerEngine::InstallPie64V2 on a machine whose Engine was installed by hand from the forge's
// payload, with forged instance packages: fresh installs, replacements over the user's instance,
// the repair path and the injected failures, after each of which the user's "Data.vhdx" is
// byte-identical at its place or at a path the log names.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "base/installation_probes.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "forge/forge.h"
#include "instance/instance_registration.h"
#include "instance/instance_test.h"
#include "instance/json_check.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "windows/product_shortcuts.h"
#include "support/download_servers.h"
#include "support/fixture_path.h"
#include "support/log_cursor.h"
#include "support/stage_watcher.h"
#include "support/wine_detection.h"
#include "base/product_registry_key.h"
#include "windows/com_class_paths.h"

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
  std::string Packaged(const wchar_t* name,
                       const forge::PackageOptions& options = SmallInstance()) {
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

  // A machine with an installed instance whose data disk the user has written to: the forged
  // instance placed by hand as the procedure leaves it.
  void InstallInstanceWithUserData() {
    const Path tree = machine_.In(L"installed-package");
    std::string error;
    ASSERT_TRUE(forge::LayOutPackageTree(SmallInstance(), FixturePath(tree), &error)) << error;
    ASSERT_TRUE(MakeTestDirectories(ParentPath(P())));
    ASSERT_EQ(platform::MoveFileExW(JoinPath(tree, L"payload\\Instances\\Pie64"), P(), 0),
              platform::kErrorSuccess);
    const std::pair<const wchar_t*, const wchar_t*> copies[] = {
        {L"Pie64.kolv.template", L"Pie64.kolv"},
        {L"Pie64.kolv.template", L"Pie64.kolv-prev"},
        {L"Data.vhdx", L"Data_orig.vhdx"}};
    for (const auto& [from, to] : copies) {
      ASSERT_EQ(platform::CopyFileW(InP(from), InP(to), false), platform::kErrorSuccess);
    }
    ASSERT_EQ(platform::CopyFileW(JoinPath(tree, L"package-manifest.json"),
                                  InP(L"installed-instance-package-manifest.json"), false),
              platform::kErrorSuccess);
    ASSERT_TRUE(WriteTestFile(InP(L"Data.vhdx"), kUserDisk));
    ASSERT_TRUE(WriteTestFile(InP(L"user-notes.txt"), "kept"));
  }

  // Registration needs the Microsoft hypervisor, which a KVM guest (this host under Wine) lacks;
  // OnAKvmHost... shows what the real code does there.
  bool RegistrationPossible() { return !RunningUnderWine(); }

  // Every file directly in directory, by name.
  std::map<std::wstring, std::string> FilesIn(const Path& directory) {
    std::map<std::wstring, std::string> files;
    for (const std::wstring& name : EntriesIn(directory))
      files[name] = Read(JoinPath(directory, name));
    return files;
  }

  int packages_ = 0;
  std::vector<std::string> log_lines_;
};

TEST_F(Pie64ProcedureTest, AFreshInstanceIsPlacedRegisteredAndReadyToStart) {
  if (!RegistrationPossible()) GTEST_SKIP() << "this host's hypervisor is not Microsoft's";
  const Path package = ForgePackage();
  Install(package);
  ASSERT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH SUCCESS: ") + kReady})
      << LogText();
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(Message(), kReady);

  for (const wchar_t* name : {L"Data.vhdx", L"Root.vhd", L"fastboot.vdi", L"Android.kolv.in",
                              L"Pie64.kolv.template", L"Pie64.kolv", L"Pie64.kolv-prev",
                              L"Data_orig.vhdx", L"installed-instance-package-manifest.json"}) {
    EXPECT_TRUE(Exists(InP(name))) << ToUtf8(name);
  }
  const std::string disk = Read(InP(L"Data.vhdx"));
  EXPECT_TRUE(disk == Packaged(L"Data.vhdx"));
  EXPECT_TRUE(Read(InP(L"Data_orig.vhdx")) == disk);
  EXPECT_EQ(Read(InP(L"installed-instance-package-manifest.json")),
            forge::ManifestText(SmallInstance()));
  const std::string list =
      Read(JoinPath(engine_.paths.DataDir(), L"Engine\\UserData\\VlmMetaData.json"));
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
  EXPECT_TRUE(
      Logged("[+] The finished personalized Pie64 image and its reset baseline were installed."));
  EXPECT_EQ(log_lines_.back().substr(0, 15), "FINISH SUCCESS:");
}

TEST_F(Pie64ProcedureTest, AReplacementKeepsTheUsersInstanceWhereTheRegistrySays) {
  if (!RegistrationPossible()) GTEST_SKIP() << "this host's hypervisor is not Microsoft's";
  InstallInstanceWithUserData();
  Install(ForgePackage());
  ASSERT_TRUE(Succeeded()) << LogText();
  ASSERT_EQ(Finishes().size(), 1u);
  const std::wstring recovery = RecordedRecoveryPath();
  ASSERT_FALSE(recovery.empty()) << LogText();
  EXPECT_TRUE(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")) == kUserDisk);
  EXPECT_EQ(Read(JoinPath(recovery, L"Pie64\\user-notes.txt")), "kept");
  EXPECT_TRUE(Logged("[+] Previous Pie64 data was retained for manual recovery at " +
                     ToUtf8(recovery) + "."))
      << LogText();
  EXPECT_TRUE(Read(InP(L"Data.vhdx")) == Packaged(L"Data.vhdx"));
  EXPECT_FALSE(Exists(InP(L"user-notes.txt")));
  EXPECT_TRUE(StagingLeft().empty());
}

// The wizard's "Pie64" action over an instance that is already in place (complete, here not yet
// registered) only repairs it.
TEST_F(Pie64ProcedureTest, TheWizardRepairsACompleteInstanceWithoutDownloading) {
  if (!RegistrationPossible()) GTEST_SKIP() << "this host's hypervisor is not Microsoft's";
  InstallInstanceWithUserData();
  ASSERT_TRUE(IsPie64InstanceComplete(engine_));
  ASSERT_FALSE(IsPie64Registered(engine_));
  LogCursor log;
  engine_.StartPie64Installation();
  for (int i = 0; i < 2000 && engine_.TakeSnapshot().busy; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  log_lines_ = log.NewLines();
  ASSERT_EQ(Finishes(),
            std::vector<std::string>{"FINISH SUCCESS: Pie64 is registered and ready to start."})
      << LogText();
  EXPECT_EQ(LogText().find("Downloading Pie64"), std::string::npos);
  EXPECT_EQ(LogText().find("Archive operation"), std::string::npos);
  EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk);
  EXPECT_TRUE(IsPie64Registered(engine_));
  EXPECT_TRUE(Exists(JoinPath(engine_.paths.desktop, kProductShortcutName)));
  EXPECT_TRUE(StagingLeft().empty());
}

// Before anything else changes: a running instance, or any of the Engine's programs serving it,
// must be closed by the user; nothing is stopped by force and nothing is placed.
TEST_F(Pie64ProcedureTest, ARunningInstanceProcessRefusesTheOperationAndStopsNothing) {
  InstallInstanceWithUserData();
  struct Case {
    const char* name;
    const wchar_t* program;
    Path package;
    const char* message;
  };
  const Case cases[] = {
      {"replacement", L"VLMServ.exe", ForgePackage(),
       "Close Vellmora normally before installing Pie64."},
      {"repair", L"KolvVMMgr.exe", Path(), "Close Vellmora normally before repairing Pie64."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t process = StartSleeping(InInstallDir(c.program));
    Install(c.package);
    EXPECT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH ERROR: ") + c.message})
        << LogText();
    EXPECT_TRUE(Running(process));
    EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk);
    EXPECT_TRUE(StagingLeft().empty());
  }
}

// A read-only Root.vhd is made writable only for a package that declares its root disk; one
// that does not keeps the image as shipped, and only warns when its manifest cannot be kept.
TEST_F(Pie64ProcedureTest, OnlyARootDiskPackageMakesRootVhdWritableAndNeedsItsManifest) {
  if (!RegistrationPossible()) GTEST_SKIP() << "this host's hypervisor is not Microsoft's";
  for (const bool root_disk : {true, false}) {
    SCOPED_TRACE(root_disk ? "root disk" : "no root disk");
    forge::PackageOptions options = SmallInstance();
    options.manifest_root_disk = root_disk;
    options.read_only_paths = {"payload/Instances/Pie64/Root.vhd"};
    const Path package = ForgePackage(options);
#if VELLMORA_PLATFORM_SIM
    if (!root_disk) {
      sim::InjectFault(
          {"copy", L"*\\installed-instance-package-manifest.json", 1, platform::kErrorDiskFull});
    }
#endif
    Install(package);
    ASSERT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH SUCCESS: ") + kReady})
        << LogText();
    platform::FileStatus status;
    ASSERT_EQ(platform::GetFileStatus(InP(L"Root.vhd"), &status), platform::kErrorSuccess);
    EXPECT_EQ((status.attributes & platform::kAttributeReadOnly) != 0, !root_disk);
    if (!root_disk && TestMachine::IsSimulated()) {
      EXPECT_TRUE(Logged("Warning: the installed instance manifest could not be retained."))
          << LogText();
      EXPECT_FALSE(Exists(InP(L"installed-instance-package-manifest.json")));
    }
  }
}

#if VELLMORA_PLATFORM_SIM
// The instance package on this process's server, where the compiled-in URL reaches it.
class Pie64OwnDownloadTest : public Pie64ProcedureTest {
 protected:
  void SetUp() override {
    Pie64ProcedureTest::SetUp();
    const DownloadServers& servers = TestDownloadServers();
    if (!servers.available) GTEST_SKIP() << servers.why_not;
    TrustDownloadServers(machine_);
    sim::AddPortProxy(
        {"127.0.0.1", 443, "127.0.0.1", static_cast<std::uint16_t>(servers.nginx_port)});
    std::string error;
    ASSERT_TRUE(forge::WritePackage(
        SmallInstance(), servers.folder + "/www/3.9.1.1/Vellmora-InstanceP64-3.9.1.0.rar", &error))
        << error;
  }
};

TEST_F(Pie64OwnDownloadTest, ItsOwnDownloadComesFromTheDefaultHost) {
  Install(Path());
  ASSERT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH SUCCESS: ") + kReady})
      << LogText();
  EXPECT_TRUE(
      Logged("Download source: host=packages.vellmora.com, "
             "path=/3.9.1.1/Vellmora-InstanceP64-3.9.1.0.rar."))
      << LogText();
  EXPECT_TRUE(Read(InP(L"Data_orig.vhdx")) == Packaged(L"Data.vhdx"));
  EXPECT_TRUE(StagingLeft().empty());
}

// A build pinned to another instance package refuses the one it downloaded itself before
// anything reads it.
TEST_F(Pie64OwnDownloadTest, APinnedBuildRefusesADownloadThatIsNotTheReleases) {
  engine_.package_digests = {std::string(64, 'a'), std::string(64, 'b')};
  Install(Path());
  EXPECT_EQ(Finishes(),
            std::vector<std::string>{
                "FINISH ERROR: The Pie64 instance package is not the one this installer's release "
                "was built for (its SHA-256 differs); it was refused before anything in it was "
                "read."})
      << LogText();
  EXPECT_FALSE(Logged("ARCHIVE LAYOUT FAILURE")) << LogText();
  EXPECT_FALSE(Exists(P()));
  EXPECT_TRUE(StagingLeft().empty());
}
#endif

TEST_F(Pie64ProcedureTest, WithoutAnEngineOrSafePathsNothingStarts) {
  engine_installed_ = false;
  Install(ForgePackage());
  EXPECT_EQ(Finishes(),
            std::vector<std::string>{"FINISH ERROR: Install the Vellmora v3 Engine before Pie64."});
  engine_installed_ = true;
  engine_.paths.desktop.clear();
  Install(ForgePackage());
  EXPECT_EQ(Finishes(),
            std::vector<std::string>{
                "FINISH ERROR: Windows did not provide safe absolute installation paths."});
  EXPECT_FALSE(Exists(P()));
}

// Another operation waiting for the machine lock gets it only after the procedure is done with
// the user's data: back in place after a failure, recorded after a success.
class LockWaiter {
 public:
  explicit LockWaiter(std::function<void()> observe) : observe_(std::move(observe)) {}
  ~LockWaiter() { Join(); }
  // Called while the procedure holds the lock.
  void Start() {
    thread_ = std::thread([this] {
      MachineOperationLock lock;
      acquired_ = lock.Acquire(120000);
      if (acquired_) observe_();
    });
  }
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return acquired_;
  }

 private:
  std::function<void()> observe_;
  std::thread thread_;
  std::atomic<bool> acquired_{false};
};

TEST_F(Pie64ProcedureTest, TheNextOperationFindsTheUsersDataBackOrRecorded) {
  if (!RegistrationPossible()) GTEST_SKIP() << "this host's hypervisor is not Microsoft's";
  InstallInstanceWithUserData();
  for (const bool succeed : {false, true}) {
    SCOPED_TRACE(succeed ? "success" : "failure at direct startup");
    std::string disk_seen;
    std::wstring recorded_seen;
    LockWaiter waiter([&] {
      ReadTestFile(InP(L"Data.vhdx"), &disk_seen);
      recorded_seen = RecordedRecoveryPath();
    });
    DirectStartStepsInUse().create_product_shortcuts = [&](InstallerEngine&) {
      waiter.Start();
#if VELLMORA_PLATFORM_SIM
      // A restore held up for two real seconds by a busy file: the waiter would see the data
      // still away if the lock were given up before it.
      if (!succeed) {
        sim::UseFakeClock(false);
        for (int i = 0; i < 4; ++i) {
          sim::InjectFault({"move", L"*\\Vellmora.ostrevin-backup-*\\Pie64", 1,
                            platform::kErrorSharingViolation});
        }
      }
#endif
      return succeed;
    };
    Install(ForgePackage());
#if VELLMORA_PLATFORM_SIM
    sim::UseFakeClock(true);
#endif
    ASSERT_TRUE(waiter.Join());
    ASSERT_EQ(Finishes().size(), 1u) << LogText();
    if (succeed) {
      EXPECT_EQ(recorded_seen, RecordedRecoveryPath());
      EXPECT_FALSE(recorded_seen.empty()) << LogText();
    } else {
      EXPECT_TRUE(disk_seen == kUserDisk) << LogText();
      EXPECT_EQ(recorded_seen, L"");
      EXPECT_TRUE(
          Logged("[+] Previous Pie64 data was restored after the instance transaction failed."));
    }
  }
}

// What the real code does on a KVM guest (this host under Wine; on the simulated machine one
// made so): placement, baseline and permissions run, registration stops at the virtualization
// backend, and the previous instance comes back byte for byte while the new one is set aside.
TEST_F(Pie64ProcedureTest, OnAKvmHostRegistrationStopsAtTheBackendAndThePreviousInstanceComesBack) {
#if VELLMORA_PLATFORM_SIM
  sim::SetProcessor({true, "KVMKVMKVM", true});
#endif
  InstallInstanceWithUserData();
  const std::map<std::wstring, std::string> before = FilesIn(P());
  Install(ForgePackage());
  EXPECT_EQ(Finishes(), std::vector<std::string>{"FINISH ERROR: Pie64 was extracted, but its host "
                                                 "configuration could not be generated."})
      << LogText();
  EXPECT_TRUE(Logged("[+] Transactional root installed: " + ToUtf8(P()) + ".")) << LogText();
  EXPECT_TRUE(Logged("[+] ProgramData permissions secured with least-privilege runtime access."));
  EXPECT_NE(LogText().find("A non-Microsoft hypervisor is active."), std::string::npos);
  EXPECT_TRUE(
      Logged("[+] Previous Pie64 data was restored after the instance transaction failed."));
  EXPECT_TRUE(FilesIn(P()) == before) << "the previous instance did not come back as it was";

  std::vector<std::wstring> set_aside;
  for (const std::wstring& name : EntriesIn(engine_.paths.data_base)) {
    if (name.starts_with(L"Vellmora.failed-install-")) set_aside.push_back(name);
  }
  ASSERT_EQ(set_aside.size(), 1u) << LogText();
  const Path fresh = JoinPath(JoinPath(engine_.paths.data_base, set_aside[0]), L"Pie64");
  EXPECT_TRUE(Read(JoinPath(fresh, L"Data_orig.vhdx")) == Packaged(L"Data.vhdx"));
  EXPECT_TRUE(StagingLeft().empty());
  EXPECT_EQ(RecordedRecoveryPath(), L"");
}

#if VELLMORA_PLATFORM_SIM
// Failures injected at each step of the full path, on a machine with an installed instance that
// holds the user's data. After each: one finish, its message, and the user's data byte-identical
// in place (or, when even the restore fails, where the message says).
struct FaultCase {
  const char* name;
  std::function<void()> inject;
  const char* message;  // the finish message starts with it
  bool restore_fails = false;
};

void Inject(const char* kind, const wchar_t* pattern, int nth, platform::Win32Error error,
            int count = 1) {
  for (int i = 0; i < count; ++i) sim::InjectFault({kind, pattern, nth, error});
}

// A row's name as a test name: its letters and digits.
std::string RowName(const char* text) {
  std::string name;
  for (const char* p = text; *p; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

DirectStartSteps::Step FailingStep() {
  return [](InstallerEngine& engine) {
    ReportLog(engine, "test step: shortcuts failed.");
    return false;
  };
}

const FaultCase kFaultCases[] = {
    {"staging directory",
     [] {
       Inject("create_directory", L"*\\.VellmoraInstaller\\Vellmora-*", 1,
              platform::kErrorAccessDenied);
     },
     "Could not create the Pie64 staging directory."},
    {"archive tool", [] { Inject("create_file", L"*\\7z.dll", 1, platform::kErrorDiskFull); },
     "Could not prepare the embedded RAR tool."},
    {"prefetched package",
     [] {
       Inject("move", L"*\\Vellmora-Instance-Pie64.rar", 1, platform::kErrorDiskFull);
       Inject("copy", L"*\\Vellmora-Instance-Pie64.rar", 1, platform::kErrorDiskFull);
     },
     "Could not stage the prefetched Pie64 package."},
    {"extracted manifest",
     [] {
       Inject("read", L"*\\InstancePackage\\package-manifest.json", 1, platform::kErrorReadFault);
     },
     "The Pie64 package-manifest.json is not schema 2."},
    {"preservation",
     [] { Inject("move", L"*\\Vellmora.ostrevin-backup-*", 1, platform::kErrorWriteFault); },
     "The existing Pie64 data could not be preserved before replacement."},
    // The preserved disk cannot be seen in the recovery root and the move back fails: the
    // restore is tried again, and when that fails too, the copy is named.
    {"preservation check and its move back",
     [] {
       Inject("get_attributes", L"*\\Vellmora.ostrevin-backup-*\\Pie64\\Data.vhdx", 1,
              platform::kErrorAccessDenied);
       Inject("move", L"*\\Vellmora.ostrevin-backup-*\\Pie64", 2, platform::kErrorWriteFault);
     },
     "The existing Pie64 data could not be preserved before replacement."},
    {"preservation check, its move back and the restore",
     [] {
       Inject("get_attributes", L"*\\Vellmora.ostrevin-backup-*\\Pie64\\Data.vhdx", 1,
              platform::kErrorAccessDenied);
       Inject("move", L"*\\Vellmora.ostrevin-backup-*\\Pie64", 2, platform::kErrorWriteFault, 2);
     },
     "The existing Pie64 data could not be preserved before replacement. Pie64 recovery is "
     "retained at ",
     true},
    {"placement", [] { Inject("move", L"*\\Pie64.ostrevin-new-*", 2, platform::kErrorWriteFault); },
     "The direct Pie64 root could not be placed in the data directory."},
    {"baseline copy", [] { Inject("copy", L"*\\Data_orig.vhdx", 1, platform::kErrorDiskFull, 3); },
     "A baseline personalizada do Pie64 não pôde ser criada: Data_orig.vhdx (Windows error 112: "},
    {"installed manifest",
     [] {
       Inject("copy", L"*\\installed-instance-package-manifest.json", 1, platform::kErrorDiskFull);
     },
     "The writable Pie64 root manifest could not be retained."},
    {"root disk status",
     [] {
       Inject("set_attributes", L"*\\Engine\\Pie64\\Root.vhd", 1, platform::kErrorAccessDenied);
     },
     "The writable Pie64 root image could not be prepared."},
    {"registration",
     [] { Inject("create_file", L"*\\VellmoraOX.conf.vellmora.tmp", 1, platform::kErrorDiskFull); },
     "Pie64 was extracted, but its host configuration could not be generated."},
    {"direct startup", [] { DirectStartStepsInUse().create_product_shortcuts = FailingStep(); },
     "Pie64 was installed, but direct Vellmora startup could not be prepared."},
    {"direct startup and the restore",
     [] {
       DirectStartStepsInUse().create_product_shortcuts = FailingStep();
       // The first move of the preserved tree is the preservation, the second the restore.
       Inject("move", L"*\\Vellmora.ostrevin-backup-*\\Pie64", 2, platform::kErrorWriteFault);
     },
     "Pie64 was installed, but direct Vellmora startup could not be prepared. Pie64 recovery is "
     "retained at ",
     true},
};

class Pie64FaultTest : public Pie64ProcedureTest,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Pie64FaultTest, OneFinishAndTheUsersDataInPlaceOrNamed) {
  const FaultCase& c = GetParam();
  InstallInstanceWithUserData();
  // Shipped read-only, so that making it writable has an attribute to change.
  forge::PackageOptions options = SmallInstance();
  options.read_only_paths = {"payload/Instances/Pie64/Root.vhd"};
  const Path package = ForgePackage(options);
  c.inject();
  Install(package);
  const std::vector<std::string> finishes = Finishes();
  ASSERT_EQ(finishes.size(), 1u) << LogText();
  EXPECT_TRUE(finishes[0].starts_with(std::string("FINISH ERROR: ") + c.message)) << finishes[0];
  EXPECT_TRUE(log_lines_.back().starts_with("FINISH ERROR: ")) << "a line after the finish";
  EXPECT_TRUE(StagingLeft().empty());
  EXPECT_EQ(RecordedRecoveryPath(), L"");
  MachineOperationLock lock;
  EXPECT_TRUE(lock.Acquire(0));

  if (!c.restore_fails) {
    EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk) << LogText();
    EXPECT_EQ(Read(InP(L"user-notes.txt")), "kept");
    return;
  }
  const std::string message = Message();
  const std::size_t at = message.rfind(" at ");
  const Path recovery = FromUtf8(message.substr(at + 4, message.size() - at - 5));
  EXPECT_TRUE(Read(JoinPath(recovery, L"Pie64\\Data.vhdx")) == kUserDisk) << message;
  EXPECT_TRUE(Logged("CRITICAL: Pie64 recovery failed. Do not delete: " + ToUtf8(recovery) + "."))
      << LogText();
  // The journal that names it stays for the next operation, which puts the data back.
  RecoveryJournal journal;
  ASSERT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  EXPECT_EQ(PathKey(journal.pie64_recovery_root), PathKey(recovery));
}

INSTANTIATE_TEST_SUITE_P(Steps, Pie64FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return RowName(param.param.name);
                         });

// The checks of the package's disk identifiers, of the definitions registration generated and of
// the placed root disk, and the operation's own download: each row's one finish, word for word,
// and what the Pie64 directory holds afterwards.
enum class Pie64Left {
  kUsersDisk,             // the user's disk as it was: the run stopped before moving it
  kUsersInstanceBack,     // the user's instance back, the new one set aside where the log says
  kNewInstance,           // a fresh machine: the new, registered instance stays
  kNothing,
};
enum class Pie64Before { kFresh, kUsersInstance, kUsersDiskOnly };

constexpr forge::DiskUuid kRootUuid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x47, 0x88,
                                       0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x01};
constexpr const char* kOtherUuid = "{0BADC0DE-0000-4000-8000-000000000001}";

// Rewrites a placed definition while the registration starts, as a broken generator would: one
// that runs unelevated, as a user of the folder may.
void EditPlacedDefinition(const Path& definition, const std::string& from, const std::string& to) {
  std::string text;
  ASSERT_TRUE(ReadTestFile(definition, &text));
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
#if VELLMORA_PLATFORM_SIM
  sim::SetElevated(false);
#endif
  const bool written = WriteTestFile(definition, text);
#if VELLMORA_PLATFORM_SIM
  sim::SetElevated(true);
#endif
  ASSERT_TRUE(written);
}

struct FailurePath {
  const char* name;
  Pie64Before before;
  bool own_download;
  forge::FooterFault footer;
  // Runs as the registration starts, with the Pie64 directory.
  std::function<void(const Path& pie64)> at_registration;
  const char* message;  // "<P>" stands for the Pie64 directory
  Pie64Left left;
};

const FailurePath kFailurePaths[] = {
    {"package Root.vhd without a disk UUID", Pie64Before::kUsersInstance, false,
     forge::FooterFault::kZeroUuid, nullptr,
     "The Pie64 package has invalid disk identifiers: Root.vhd has no valid disk UUID.",
     Pie64Left::kUsersDisk},
    {"package Root.vhd with a broken footer", Pie64Before::kUsersInstance, false,
     forge::FooterFault::kWrongChecksum, nullptr,
     "The Pie64 package has invalid disk identifiers: Root.vhd has an invalid VHD footer "
     "checksum.",
     Pie64Left::kUsersDisk},
    {"generated definition naming another disk", Pie64Before::kUsersInstance, false,
     forge::FooterFault::kNone,
     [](const Path& pie64) {
       EditPlacedDefinition(JoinPath(pie64, L"Pie64.kolv"), forge::RegistryFormUuid(kRootUuid),
                            kOtherUuid);
     },
     "Pie64 was configured with mismatched disk identifiers: Root.vhd UUID {44332211-6655-8847-"
     "99AA-BBCCDDEEF001} differs from {0BADC0DE-0000-4000-8000-000000000001} in <P>\\Pie64.kolv.",
     Pie64Left::kUsersInstanceBack},
    {"generated definition with a read-only root disk", Pie64Before::kUsersInstance, false,
     forge::FooterFault::kNone,
     [](const Path& pie64) {
       EditPlacedDefinition(JoinPath(pie64, L"Pie64.kolv-prev"), "type=\"Normal\"",
                            "type=\"Immutable\"");
     },
     "The generated Pie64 host configuration did not keep Root.vhd writable.",
     Pie64Left::kUsersInstanceBack},
    {"placed Root.vhd emptied", Pie64Before::kUsersInstance, false, forge::FooterFault::kNone,
     [](const Path& pie64) { ASSERT_TRUE(WriteTestFile(JoinPath(pie64, L"Root.vhd"), "")); },
     "Pie64 was configured with mismatched disk identifiers: Root.vhd is unreadable or has no VHD "
     "footer.",
     Pie64Left::kUsersInstanceBack},
    {"placed Root.vhd unreadable once its identifiers are checked", Pie64Before::kUsersInstance,
     false, forge::FooterFault::kNone,
     [](const Path&) {
       // The first status read is the identifiers' check, the second the size check's.
       Inject("get_attributes", L"*\\Engine\\Pie64\\Root.vhd", 2, platform::kErrorAccessDenied);
     },
     "Pie64 was configured, but Root.vhd is empty or unreadable.", Pie64Left::kUsersInstanceBack},
    {"failure after placement on a fresh machine", Pie64Before::kFresh, false,
     forge::FooterFault::kNone,
     [](const Path&) { DirectStartStepsInUse().create_product_shortcuts = FailingStep(); },
     "Pie64 was installed, but direct Vellmora startup could not be prepared.",
     Pie64Left::kNewInstance},
    {"own download beside the user's disk", Pie64Before::kUsersDiskOnly, true,
     forge::FooterFault::kNone, nullptr, "Pie64 package download failed.",
     Pie64Left::kUsersDisk},
    {"own download on a fresh machine", Pie64Before::kFresh, true, forge::FooterFault::kNone,
     nullptr, "Pie64 package download failed.", Pie64Left::kNothing},
};

class Pie64FailurePathTest : public Pie64ProcedureTest,
                             public ::testing::WithParamInterface<FailurePath> {
 protected:
  std::vector<std::wstring> RootsStartingWith(const std::wstring& prefix) {
    std::vector<std::wstring> roots;
    for (const std::wstring& name : EntriesIn(engine_.paths.data_base)) {
      if (name.starts_with(prefix)) roots.push_back(name);
    }
    return roots;
  }
};

TEST_P(Pie64FailurePathTest, OneExactFinishAndThePie64DirectoryAsTheRowSays) {
  const FailurePath& c = GetParam();
  switch (c.before) {
    case Pie64Before::kUsersInstance:
      InstallInstanceWithUserData();
      break;
    case Pie64Before::kUsersDiskOnly:
      ASSERT_TRUE(MakeTestDirectories(P()));
      ASSERT_TRUE(WriteTestFile(InP(L"Data.vhdx"), kUserDisk));
      break;
    case Pie64Before::kFresh:
      break;
  }
  forge::PackageOptions options = SmallInstance();
  options.root_disk_uuid = kRootUuid;
  options.root_disk_fault = c.footer;
  const Path package = c.own_download ? Path() : ForgePackage(options);
  std::unique_ptr<StageWatcher> watcher;
  if (c.at_registration) {
    watcher = std::make_unique<StageWatcher>(engine_, "Generating host identifiers and VM settings...",
                                             [&] { c.at_registration(P()); });
  }
  Install(package);
  watcher.reset();

  std::string message = c.message;
  if (const std::size_t at = message.find("<P>"); at != std::string::npos) {
    message.replace(at, 3, ToUtf8(P()));
  }
  EXPECT_EQ(Finishes(), std::vector<std::string>{"FINISH ERROR: " + message}) << LogText();
  EXPECT_TRUE(StagingLeft().empty());
  EXPECT_EQ(RecordedRecoveryPath(), L"");
  EXPECT_TRUE(RootsStartingWith(L"Vellmora.ostrevin-backup-").empty()) << LogText();
  RecoveryJournal journal;
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kAbsent);
  MachineOperationLock lock;
  EXPECT_TRUE(lock.Acquire(0));

  const std::vector<std::wstring> set_aside = RootsStartingWith(L"Vellmora.failed-install-");
  switch (c.left) {
    case Pie64Left::kUsersDisk:
      EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk) << LogText();
      EXPECT_TRUE(set_aside.empty());
      break;
    case Pie64Left::kUsersInstanceBack: {
      EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk) << LogText();
      EXPECT_EQ(Read(InP(L"user-notes.txt")), "kept");
      ASSERT_EQ(set_aside.size(), 1u) << LogText();
      const Path root = JoinPath(engine_.paths.data_base, set_aside[0]);
      EXPECT_TRUE(Logged("[+] Partial Pie64 installation was preserved at " + ToUtf8(root) + "."))
          << LogText();
      EXPECT_TRUE(Read(JoinPath(root, L"Pie64\\Data_orig.vhdx")) == Packaged(L"Data.vhdx", options));
      break;
    }
    case Pie64Left::kNewInstance:
      EXPECT_TRUE(Read(InP(L"Data.vhdx")) == Packaged(L"Data.vhdx", options));
      EXPECT_TRUE(Exists(InP(L"Pie64.kolv")));
      EXPECT_TRUE(set_aside.empty());
      break;
    case Pie64Left::kNothing:
      EXPECT_FALSE(Exists(P()));
      EXPECT_TRUE(set_aside.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, Pie64FailurePathTest, ::testing::ValuesIn(kFailurePaths),
                         [](const ::testing::TestParamInfo<FailurePath>& param) {
                           return RowName(param.param.name);
                         });

// The wizard's repair of an instance in place: each step's failure, word for word, with the
// user's instance untouched and nothing downloaded or extracted.
struct RepairFailure {
  const char* name;
  std::function<void()> inject;
  const char* message;
};

const RepairFailure kRepairFailures[] = {
    // The plans are set through handles: the data directory cannot be listed.
    {"permissions",
     [] { Inject("list_directory", L"*\\ProgramData\\Vellmora", 1, platform::kErrorAccessDenied); },
     "The existing Pie64 ProgramData permissions could not be repaired."},
    {"registration",
     [] { Inject("create_file", L"*\\VellmoraOX.conf.vellmora.tmp", 1, platform::kErrorDiskFull); },
     "The existing Pie64 payload could not be registered."},
    {"direct startup", [] { DirectStartStepsInUse().create_product_shortcuts = FailingStep(); },
     "Pie64 was registered, but direct Vellmora startup could not be prepared."},
};

class Pie64RepairFailureTest : public Pie64ProcedureTest,
                               public ::testing::WithParamInterface<RepairFailure> {};

TEST_P(Pie64RepairFailureTest, OneExactFinishAndTheUsersInstanceUntouched) {
  InstallInstanceWithUserData();
  GetParam().inject();
  Install(Path());
  EXPECT_EQ(Finishes(), std::vector<std::string>{std::string("FINISH ERROR: ") + GetParam().message})
      << LogText();
  EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk);
  EXPECT_EQ(Read(InP(L"user-notes.txt")), "kept");
  EXPECT_TRUE(Exists(InP(L"Data_orig.vhdx")));
  EXPECT_EQ(LogText().find("Archive operation"), std::string::npos);
  EXPECT_TRUE(StagingLeft().empty());
  MachineOperationLock lock;
  EXPECT_TRUE(lock.Acquire(0));
}

INSTANTIATE_TEST_SUITE_P(Steps, Pie64RepairFailureTest, ::testing::ValuesIn(kRepairFailures),
                         [](const ::testing::TestParamInfo<RepairFailure>& param) {
                           return RowName(param.param.name);
                         });

// An exception from a step after the preservation (a status that cannot be read) still brings
// the user's data back before the worker's catch-all finishes the operation.
TEST_F(Pie64ProcedureTest, AnExceptionAfterThePreservationStillRestoresTheData) {
  InstallInstanceWithUserData();
  const Path package = ForgePackage();
  DirectStartStepsInUse().create_product_shortcuts = [](InstallerEngine&) -> bool {
    throw FileSystemError("status", L"C:\\x", platform::kErrorAccessDenied);
  };
  EXPECT_THROW(engine_.InstallPie64V2(package), FileSystemError);
  EXPECT_TRUE(Read(InP(L"Data.vhdx")) == kUserDisk) << LogText();
  EXPECT_TRUE(
      Logged("[+] Previous Pie64 data was restored after the instance transaction failed."));
  EXPECT_TRUE(StagingLeft().empty());
  MachineOperationLock lock;
  EXPECT_TRUE(lock.Acquire(0));
}
#endif

}  // namespace
}  // namespace vellmora::testing
