// The preflight on the machine it inspects: one blocker a row on a machine where nothing else
// blocks, a run that passes with the packages' sizes from the test server, and proof that runs
// change nothing on the machine. Under Wine the rows that need no simulated control run against
// the real checks, where the host's KVM hypervisor is refused as well.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "app/preflight.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/placement_test.h"
#include "placement/recovery_journal.h"
#include "platform/process.h"
#include "support/machine_snapshot.h"
#include "support/wine_detection.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {
namespace {

constexpr const char* kBlocks = "LOG: [-] ";

class PreflightTest : public PipelineTest {
 public:
  using PipelineTest::engine_;
  using PipelineTest::machine_;
  ~PreflightTest() override {
    if (lock_holder_.joinable()) {
      release_lock_.set_value();
      lock_holder_.join();
    }
  }

  // Both packages under their published names in a folder of the machine: the folder check
  // reads only their status, so small files stand in for them.
  void UsePackageFolder() {
    package_folder_ = machine_.In(L"Pacotes");
    ASSERT_TRUE(MakeTestDirectories(package_folder_));
    for (const wchar_t* name : {L"Vellmora-Engine-3.9.1.0.rar", L"Vellmora-InstanceP64-3.9.1.0.rar"}) {
      ASSERT_TRUE(WriteTestFile(JoinPath(package_folder_, name), "rar"));
    }
    engine_.package_source = package_folder_;
  }

  int Preflight(const std::string& drive = {}) {
    log_.Skip();
    const int exit_code = RunPreflight(engine_, drive);
    lines_ = log_.NewLines();
    after_ = engine_.TakeSnapshot();
    return exit_code;
  }

  // Another thread owns the machine lock until the test ends, as another installer would.
  void HoldMachineLockElsewhere() {
    std::promise<void> taken;
    lock_holder_ = std::thread([this, &taken] {
      MachineOperationLock lock;
      const bool acquired = lock.Acquire(kMachineLockTimeoutMs);
      taken.set_value();
      if (acquired) release_lock_.get_future().wait();
    });
    taken.get_future().wait();
  }

  platform::Path package_folder_;
  SleepingChildren children_;
  std::thread lock_holder_;
  std::promise<void> release_lock_;
};

struct BlockerRow {
  const char* name;
  bool needs_simulation;  // set up through the simulated machine's controls
  std::function<void(PreflightTest&)> set_up;
  const char* line;  // the blocking line, from its mark to where it may vary
  std::size_t blocking_lines = 1;
};

class PreflightBlockerTest : public PreflightTest,
                             public ::testing::WithParamInterface<BlockerRow> {};

#if VELLMORA_PLATFORM_SIM
void SetProcessor(bool present, const char* vendor, bool firmware) {
  sim::SetProcessor({present, vendor, firmware});
}
#endif

const BlockerRow kBlockerRows[] = {
#if VELLMORA_PLATFORM_SIM
    {"NotElevated", true, [](PreflightTest&) { sim::SetElevated(false); },
     "[-] Administrator rights: the installer does not run elevated"},
    {"LittleFreeSpace", true, [](PreflightTest&) { sim::SetFreeBytes('C', 19ull << 30); },
     "[-] Free space: 19 GiB free on C:\\, 20 GiB required."},
    {"AnotherHypervisor", true, [](PreflightTest&) { SetProcessor(true, "KVMKVMKVM", true); },
     "[-] Virtualization: a non-Microsoft hypervisor (\"KVMKVMKVM\") is active"},
    {"VirtualizationOffInFirmware", true, [](PreflightTest&) { SetProcessor(false, "", false); },
     "[-] Virtualization: hardware virtualization is disabled in UEFI/BIOS"},
    {"VellmoraRunning", true,
     [](PreflightTest& t) {
       ASSERT_TRUE(MakeAdministratorsDirectory(t.engine_.paths.InstallDir()));
       t.children_.Start(JoinPath(t.engine_.paths.InstallDir(), L"Vellmora.exe"));
     },
     "[-] Vellmora in use: Close Vellmora normally before installing the Engine."},
    {"SideBySidePlayerRunning", true,
     [](PreflightTest& t) {
       t.children_.Start(JoinPath(t.engine_.paths.program_files, L"Pellucador_kta5\\DO-Rarari.exe"));
     },
     "[-] Side-by-side player: Close the original Pellucador before installing Vellmora."},
#endif
    {"MachineLockHeld", false,
     [](PreflightTest& t) { t.HoldMachineLockElsewhere(); },
     "[-] Machine lock: another Vellmora installation or driver operation is in progress."},
    {"RestartPending", false,
     [](PreflightTest&) {
       ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"RebootRequired", 1));
     },
     "[-] Pending restart: an earlier Vellmora operation asked for a restart"},
    {"UnreadableRecoveryJournal", false,
     [](PreflightTest&) {
       ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                       kRecoveryJournalValue, L"not a journal"));
     },
     "[-] Interrupted operation: an interrupted operation left a recovery journal that cannot be "
     "read."},
    {"RunningOperationsJournal", false,
     [](PreflightTest& t) {
       RecoveryJournal journal;
       journal.operation = "engine";
       journal.process_id = t.children_.ProcessId(
           t.children_.Start(t.machine_.In(L"owner\\VellmoraSetup.exe")));
       ASSERT_EQ(platform::GetProcessStartTime(journal.process_id, &journal.process_start),
                 platform::kErrorSuccess);
       ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                              kRecoveryJournalValue, FormatJournal(journal)));
     },
     "[-] Operation in progress: another Vellmora operation (engine, process "},
    {"PackageMissingFromTheFolder", false,
     [](PreflightTest& t) {
       RemoveTestTree(JoinPath(t.package_folder_,
                               L"Vellmora-InstanceP64-3.9.1.0.rar"));
     },
     "[-] Pie64 package: The package file "},
    {"PackageHostUnreachable", false,
     [](PreflightTest& t) {
       t.engine_.package_source = L"https://no-such-host.invalid/3.9.1.1";
     },
     "[-] Engine package: Could not connect to no-such-host.invalid (Windows error ", 2},
};

TEST_P(PreflightBlockerTest, OneBlockerIsReportedAndFailsThePreflight) {
  const BlockerRow& row = GetParam();
  if (row.needs_simulation) REQUIRE_SIMULATED_MACHINE();
  UsePackageFolder();
  row.set_up(*this);
  EXPECT_EQ(Preflight(), kPreflightBlocked) << log_.NewText();
  const std::vector<std::string> blocking = LinesStartingWith(kBlocks);
  ASSERT_FALSE(blocking.empty());
  EXPECT_TRUE(LoggedStartingWith(std::string("LOG: ") + row.line)) << log_.NewText();
  // Elsewhere the real machine adds its own (Wine's hypervisor is refused as well).
  if (TestMachine::IsSimulated()) {
    EXPECT_EQ(blocking.size(), row.blocking_lines) << log_.NewText();
  }
  EXPECT_TRUE(LoggedStartingWith("FINISH ERROR: "));
  EXPECT_FALSE(after_.busy);
}

INSTANTIATE_TEST_SUITE_P(Rows, PreflightBlockerTest, ::testing::ValuesIn(kBlockerRows),
                         [](const ::testing::TestParamInfo<BlockerRow>& row) {
                           return std::string(row.param.name);
                         });

// The packages as the test server publishes them: both sizes from HEAD requests, the whole
// report clear on a machine where nothing blocks.
TEST_F(PreflightTest, PassesWithThePackagesSizesFromTheServer) {
  const forge::PackageOptions engine_package = Package(forge::PackageKind::kEngine);
  const forge::PackageOptions instance_package = Package(forge::PackageKind::kInstance);
  engine_.package_source = Publish({engine_package, instance_package});
  const int exit_code = Preflight();
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Engine package: ")) << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Pie64 package: ")) << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: [+] Engine package: size unknown"));
  EXPECT_TRUE(LoggedStartingWith("LOG: [*] Installed now: Engine none; Pie64 none."));
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Machine lock: "));
  if (RunningUnderWine()) {
    // Wine runs in a KVM guest: the real CPUID names another hypervisor.
    EXPECT_EQ(exit_code, kPreflightBlocked);
    EXPECT_TRUE(LoggedStartingWith("LOG: [-] Virtualization: a non-Microsoft hypervisor"))
        << log_.NewText();
    EXPECT_TRUE(LoggedStartingWith("LOG: [+] Administrator rights: "));
    return;
  }
  EXPECT_EQ(exit_code, kPreflightClear) << log_.NewText();
  EXPECT_TRUE(LinesStartingWith(kBlocks).empty()) << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith("FINISH SUCCESS: Nothing blocks the unattended installation."));
}

TEST_F(PreflightTest, ARejectedDriveEndsWith15AndBadUsageWith2) {
  UsePackageFolder();
  EXPECT_EQ(Preflight("E:"), kPreflightDriveRejected) << log_.NewText();
  EXPECT_TRUE(LoggedStartingWith("DRIVE REJECTED: "));
  EXPECT_TRUE(LoggedStartingWith("LOG: [-] Destination: E: is rejected"));
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Machine lock: "));  // the other checks still ran

  EXPECT_EQ(Preflight("C: D:"), kPreflightBadUsage);
  EXPECT_TRUE(LoggedStartingWith(std::string("FINISH ERROR: ") + kPreflightUsage));
  EXPECT_TRUE(LinesStartingWith("LOG: [").empty());
}

#if VELLMORA_PLATFORM_SIM
// A restart asked for is pending until Windows has restarted, and then done: the flag goes. A
// flag an earlier version wrote without its boot is done after the next restart too.
TEST_F(PreflightTest, APendingRestartIsDoneOnceWindowsHasRestarted) {
  UsePackageFolder();
  for (bool earlier_version : {false, true}) {
    SCOPED_TRACE(earlier_version ? "flag without its boot" : "flag of this boot");
    if (earlier_version) {
      ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"RebootRequired", 1));
    } else {
      engine_.MarkRestartRequired();
    }
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(Preflight(), kPreflightBlocked) << log_.NewText();
      EXPECT_TRUE(LoggedStartingWith("LOG: [-] Pending restart: an earlier Vellmora operation "
                                     "asked for a restart"));
    }
    sim::RestartMachine();
    EXPECT_EQ(Preflight(), kPreflightClear) << log_.NewText();
    EXPECT_TRUE(Logged("LOG: [+] Pending restart: none recorded."));
    // Nothing else was in the product key: it goes with the flag.
    EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
    EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kVendorKey));
  }
}

// On an installed product, the installation would first complete the journal of a dead process
// and switch the missing Hypervisor Platform on: the preflight only says so, and two runs leave
// the whole machine (drives, registry, processes, system tool runs) as it was.
TEST_F(PreflightTest, ReportsTheInstalledProductAndChangesNothingOnTheMachine) {
  ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  SetProcessor(false, "", true);
  RecoveryJournal journal;
  journal.operation = "engine";
  journal.transaction_id = L"0123";
  journal.process_id = 999999;
  ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                         kRecoveryJournalValue, FormatJournal(journal)));
  const std::set<std::wstring> log_file = {PrimaryLogPath()};
  const MachineSnapshot before = SnapshotMachine(machine_.SimRoot(), log_file);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Preflight(), kPreflightClear) << log_.NewText();
    EXPECT_TRUE(Logged("LOG: [*] Installed now: Engine 3.9.1.0 (complete); Pie64 3.9.1.0 "
                       "(registered)."))
        << log_.NewText();
    EXPECT_TRUE(Logged("LOG: [*] Interrupted operation: an interrupted engine operation "
                       "(process 999999, state started) will be completed first."))
        << log_.NewText();
    EXPECT_TRUE(LoggedStartingWith("LOG: [*] Virtualization: the installation switches"))
        << log_.NewText();
  }
  EXPECT_EQ(DescribeDifferences(before, SnapshotMachine(machine_.SimRoot(), log_file)), "");
}
#endif

}  // namespace
}  // namespace vellmora::testing
