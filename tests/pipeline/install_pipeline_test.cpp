// The full installation up to the machine lock, where nothing on the machine has changed yet,
// and what it makes of the inner procedures' ends.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/install_pipeline.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/recovery_journal.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/download_servers.h"

namespace vellmora::testing {
namespace {

using forge::PackageKind;

class InstallPipelineTest : public PipelineTest {};

#if VELLMORA_PLATFORM_SIM
TEST_F(InstallPipelineTest, NineteenPointNineGibibytesFreeFailBeforeAnythingIsDownloaded) {
  sim::SetFreeBytes('C', 21474836480ull - 107374183ull);  // 19.9 GiB
  const std::wstring source = Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  EXPECT_EQ(InstallAll(source), 1);
  EXPECT_EQ(after_.stage_detail,
            "At least 20 GiB of free disk space is required for the personalized Vellmora "
            "installation.");
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Downloading ")) << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 1/4")) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}
#endif

TEST_F(InstallPipelineTest, A404OnTheSecondPackageRemovesTheFirstWithTheStagingDirectory) {
  const std::wstring source = Publish({Package(PackageKind::kEngine)});
  EXPECT_EQ(InstallAll(source), 1);
  EXPECT_EQ(after_.stage_detail, "Pie64 instance download failed.");
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Vellmora Engine package downloaded (")) << log_.NewText();
  EXPECT_TRUE(Logged("LOG: Server returned HTTP 404.")) << log_.NewText();
  EXPECT_TRUE(Logged("LOG: [*] Package source: " + ToUtf8(source) + "."));
  EXPECT_FALSE(StagingLeft()) << "the Engine package or the staging directory outlived the run";
  EXPECT_FALSE(after_.busy);
}

// Another installer holds the machine lock (any other owner is the same to a mutex): the run
// tries it before fetching anything and ends at once with the busy code.
TEST_F(InstallPipelineTest, AMachineLockHeldElsewhereEndsTheRunBeforeAnythingIsFetched) {
  const std::wstring source = Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  std::promise<void> held, done;
  std::thread other([&] {
    MachineOperationLock lock;
    ASSERT_TRUE(lock.Acquire(kMachineLockTimeoutMs));
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  const int exit_code = InstallAll(source);
  const auto waited = std::chrono::steady_clock::now() - start;
  done.set_value();
  other.join();
  EXPECT_EQ(exit_code, 170);
  EXPECT_EQ(after_.stage_detail,
            "Another Vellmora installation or driver operation is in progress.");
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 1/4")) << log_.NewText();
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_FALSE(StagingLeft());
}

#if VELLMORA_PLATFORM_SIM
// The lock is only tried before the downloads, never held through them: another operation that
// takes it meanwhile makes step 3 wait 30 seconds and give up with the busy code, after both
// packages were fetched and verified.
TEST_F(InstallPipelineTest, AMachineLockTakenDuringTheDownloadsMakesStepThreeGiveUp) {
  const std::wstring source =
      Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  std::promise<void> take, held, done;
  std::thread other([&] {
    take.get_future().wait();
    MachineOperationLock lock;
    ASSERT_TRUE(lock.Acquire(kMachineLockTimeoutMs)) << "the run held the lock through its work";
    held.set_value();
    done.get_future().wait();
  });
  // The first listing of the run (the staging directory's) comes after the lock was tried.
  bool taken = false;
  sim::SetListingHook([&](const std::wstring&) {
    if (taken) return;
    taken = true;
    take.set_value();
    held.get_future().wait();
  });
  const auto start = std::chrono::steady_clock::now();
  const int exit_code = InstallAll(source);
  sim::SetListingHook(nullptr);
  if (!taken) take.set_value();
  done.set_value();
  other.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(exit_code, 170);
  EXPECT_EQ(after_.stage_detail, "Another Vellmora installation or driver operation is in progress.");
  EXPECT_TRUE(Logged("LOG: [+] Both packages were downloaded and verified before installation."))
      << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 3/4")) << log_.NewText();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  EXPECT_FLOAT_EQ(after_.progress, 0.67f);
  EXPECT_FALSE(StagingLeft());
}

TEST_F(InstallPipelineTest, WithoutAdministratorRightsTheRunSaysSoBeforeAnythingIsFetched) {
  sim::SetElevated(false);
  const std::wstring source =
      Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  EXPECT_EQ(InstallAll(source), 1);
  EXPECT_EQ(after_.stage_detail,
            "The installer does not run elevated; start it as an administrator.");
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 1/4")) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}
#endif

// The folder's packages are copied into the staging directory and judged there; nothing reads
// the folder again.
TEST_F(InstallPipelineTest, AFolderSourceIsCopiedAndVerifiedLikeADownload) {
  const platform::Path folder =
      LayIntoFolder({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  InstallAll(folder);
  EXPECT_TRUE(Logged("LOG: [*] Package source: the folder " + ToUtf8(folder) +
                     " (both packages are copied into the staging directory first)."));
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Pie64 instance package copied (")) << log_.NewText();
  // A copy is not a download: the stage line says which it is.
  EXPECT_TRUE(
      Logged("STAGE: Copying the Vellmora Engine | Package 1 of 2 - copying it from the "
             "package folder..."))
      << log_.NewText();
  EXPECT_TRUE(
      Logged("STAGE: Copying the Pie64 instance | Package 2 of 2 - copying it from the "
             "package folder..."))
      << log_.NewText();
  EXPECT_FALSE(LoggedStartingWith("STAGE: Downloading")) << log_.NewText();
  EXPECT_TRUE(Logged("LOG: [+] Both packages were downloaded and verified before installation."))
      << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}

struct UnusableSourceCase {
  const char* name;
  const wchar_t* source;
  const char* line;
};

class UnusableSourceTest : public InstallPipelineTest,
                           public ::testing::WithParamInterface<UnusableSourceCase> {};

TEST_P(UnusableSourceTest, EndsLikeAFailedDownload) {
  EXPECT_EQ(InstallAll(GetParam().source), 1);
  EXPECT_EQ(after_.stage_detail, "Vellmora Engine download failed.");
  EXPECT_TRUE(Logged(GetParam().line)) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, UnusableSourceTest,
    ::testing::Values(
        UnusableSourceCase{"PlainHttp", L"http://mirror.example/3.9.1.1",
                           "LOG: [-] Package source \"http://mirror.example/3.9.1.1\" is neither "
                           "an absolute folder nor an https URL."},
        UnusableSourceCase{"Empty", L"",
                           "LOG: [-] Package source \"\" is neither an absolute folder nor an "
                           "https URL."},
        UnusableSourceCase{"MissingFolder", L"C:\\No Such Folder",
                           "LOG: The package file C:\\No Such Folder\\Vellmora-Engine-3.9.1.0.rar "
                           "cannot be read (Windows error 3)."}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A first installation that fails leaves no product key behind, nor the vendor's, unless
// something is left in it: a running installer's staging record, or one an earlier version kept
// as a value, which stays readable.
TEST_F(InstallPipelineTest, AFailedFirstInstallationLeavesNoEmptyProductKey) {
  const Path other = JoinPath(RootOf(engine_.paths.install_base),
                              L".VellmoraInstaller\\Vellmora-00000000-0000-0000-0000-000000000001");
  struct Case {
    const char* name;
    std::function<void()> set_up;
    bool key_stays;
  };
  const Case cases[] = {
      {"alone", [] {}, false},
      {"beside a running installer's record", [&] { ASSERT_TRUE(JournalStagingDirectory(other)); },
       true},
      {"beside an earlier version's record",
       [&] {
         RecoveryJournal record;
         record.operation = "staging";
         record.process_id = platform::GetCurrentProcessId();
         ASSERT_EQ(platform::GetProcessStartTime(record.process_id, &record.process_start), 0u);
         record.staging_directory = other;
         ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                         (kStagingJournalPrefix + LastComponent(other)).c_str(),
                                         FormatJournal(record)));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    EXPECT_EQ(InstallAll(L"C:\\No Such Folder"), 1);
    EXPECT_EQ(after_.stage_detail, "Vellmora Engine download failed.");
    EXPECT_EQ(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey), c.key_stays);
    EXPECT_EQ(RegistryKeyPresent(RegistryRoot::kLocalMachine, kVendorKey), c.key_stays);
    if (!c.key_stays) continue;
    const std::vector<RecoveryJournal> records = ReadStagingJournals();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].staging_directory, other);
    ASSERT_TRUE(ForgetStagingDirectory(other));
    EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kProductKey));
    EXPECT_FALSE(RegistryKeyPresent(RegistryRoot::kLocalMachine, kVendorKey));
  }
}

#if VELLMORA_PLATFORM_SIM
// An exception from any step (here: while the second package is being written) still removes the
// staging directory with the first package, and the operation ends, failed, and not chained.
TEST_F(InstallPipelineTest, AnExceptionLeavesNoStagingDirectoryBehind) {
  const std::wstring source = Publish({Package(PackageKind::kEngine), Package(PackageKind::kInstance)});
  sim::InjectFault({"create_file", L"*\\Vellmora-Instance-Pie64.rar", 1, sim::kFaultThrow});
  EXPECT_EQ(InstallAll(source), 1);
  EXPECT_EQ(after_.stage_detail.rfind("Unexpected installation error: ", 0), 0u)
      << after_.stage_detail;
  EXPECT_FALSE(after_.busy);
  EXPECT_FALSE(StagingLeft());
}
#endif

// The Engine procedure's own failure text ends the operation, and the bar stays where that
// procedure left it.
TEST_F(InstallPipelineTest, AnEngineFailureEndsTheOperationWithItsMessageAndBar) {
  const std::wstring source = Publish({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
#if VELLMORA_PLATFORM_SIM
  // A KVM guest: the Windows Hypervisor Platform cannot serve, and the Engine procedure fails.
  sim::ProcessorOptions kvm;
  kvm.hypervisor_vendor = "KVMKVMKVM";
  sim::SetProcessor(kvm);
#endif
  EXPECT_EQ(InstallAll(source), 1);
  std::vector<std::string> finishes = LinesStartingWith("FINISH ");
  ASSERT_EQ(finishes.size(), 2u) << log_.NewText();
  const std::string inner = finishes.front();
  ASSERT_EQ(inner.rfind("FINISH ERROR: ", 0), 0u) << inner;
  const std::string message = inner.substr(14, inner.find(" | stage=") - 14);
  EXPECT_EQ(after_.stage_detail, message);
  EXPECT_EQ(finishes.back().substr(0, finishes.back().find(" | stage=")), "FINISH ERROR: " + message);
  // Both lines report the bar at the same place.
  EXPECT_EQ(inner.substr(inner.rfind(" | progress=")),
            finishes.back().substr(finishes.back().rfind(" | progress=")));
  EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 4/4")) << log_.NewText();
  EXPECT_FALSE(StagingLeft());
  EXPECT_FALSE(after_.busy);
  EXPECT_FALSE(engine_.chained);
}

struct InnerEndCase {
  const char* name;
  bool last_succeeded;
  const char* stage_detail;
  const char* message;
};

// An inner procedure that reported success but whose outcome check failed left its success text
// behind; that text must never end a failed operation.
TEST(InnerStepFailureMessageTest, OnlyAFailedProcedureLendsItsText) {
  const InnerEndCase cases[] = {
      {"failed with a text", false, "X", "X"},
      {"failed without a text", false, "", "The Vellmora Engine installation failed."},
      {"succeeded, check failed", true, "Vellmora v3 Engine installation completed.",
       "The Vellmora Engine installation failed."},
  };
  for (const InnerEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSnapshot after;
    after.last_succeeded = c.last_succeeded;
    after.stage_detail = c.stage_detail;
    EXPECT_EQ(InnerStepFailureMessage(after, "The Vellmora Engine installation failed."), c.message);
  }
}

}  // namespace
}  // namespace vellmora::testing
