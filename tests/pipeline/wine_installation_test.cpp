// The installer executable itself under Wine, through the real win32 code: "--install-all D:" with
// a package source goes through the downloads, the checks, the extraction with the real 7z.exe,
// the normalisation and the COM isolation, and stops at the virtualization backend, because this
// host's hypervisor is KVM, not Microsoft's. What must hold then is the rollback: a fresh prefix
// keeps nothing of the product but the log, an installed one gets its roots and the user's disk
// back byte for byte, and no staging directory stays.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/wine_detection.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {

using namespace std::string_literals;
namespace {

using forge::PackageKind;

const std::string kUserDisk = "the user's own disk\0\x7f\x80\xff"s;

class WineInstallationTest : public PipelineTest {
 protected:
  void SetUp() override {
    if (TestMachine::IsSimulated() || !RunningUnderWine()) {
      GTEST_SKIP() << "runs the Windows executable under Wine, where the hypervisor is KVM";
    }
    PipelineTest::SetUp();
    RemoveProduct();
  }
  void TearDown() override {
    if (!TestMachine::IsSimulated()) RemoveProduct();
  }

  platform::Path Root(int index) const {
    switch (index) {
      case 0: return engine_.paths.InstallDir();
      case 1: return engine_.paths.DataDir();
      default: return JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5");
    }
  }
  void RemoveProduct() {
    for (int root = 0; root < 3; ++root) RemoveTestTree(Root(root));
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kProductKey);
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kEngineNamespaceKey);
    DeleteRegistryTree(RegistryRoot::kLocalMachine, kUninstallKey);
  }

  int RunSetup(const std::wstring& source) {
    log_.Skip();
    ChildResult result = RunChild(BuiltExecutable(VELLMORA_SETUP_EXE),
                                  L"--install-all D: --package-source \"" + source + L"\"", "",
                                  900000);
    lines_ = log_.NewLines();
    EXPECT_TRUE(result.finished) << "the installer did not end within 15 minutes";
    return result.exit_code;
  }

  // The run went as far as this host lets it, and stopped where and how it must.
  void ExpectStoppedAtTheBackend() {
    EXPECT_TRUE(Logged("LOG: [+] Both packages were downloaded and verified before installation."))
        << log_.NewText();
    EXPECT_TRUE(LoggedStartingWith("STAGE: Preparing the Vellmora Engine | Isolating COM in "))
        << log_.NewText();
    EXPECT_TRUE(Logged("LOG: A non-Microsoft hypervisor is active. Vellmora requires Windows "
                       "Hypervisor Platform."))
        << log_.NewText();
    const std::vector<std::string> finishes = LinesStartingWith("FINISH ");
    ASSERT_FALSE(finishes.empty());
    EXPECT_EQ(finishes.back().rfind("FINISH ERROR: A configuração WHPX não pôde ser preparada.", 0),
              0u)
        << finishes.back();
    EXPECT_FALSE(LoggedStartingWith("LOG: [*] Step 4/4"));
    EXPECT_FALSE(StagingLeft());
    // The rollback is a final state: the recovery journal is gone from the real registry.
    std::wstring journal;
    EXPECT_FALSE(
        ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"RecoveryJournal", &journal))
        << ToUtf8(journal);
  }
  std::map<platform::Path, std::string> InstalledFiles() const {
    return {
        {JoinPath(Root(0), L"Vellmora.exe"), "old player"},
        {JoinPath(Root(0), L"KolvVMM.dll"), "old vmm"},
        {JoinPath(Root(1), L"VellmoraOX.conf"), "klv.old=\"1\"\r\n"},
        {JoinPath(Root(1), L"Engine\\Manager\\KolvGlobal.xml"), "<old/>"},
        {JoinPath(Root(1), L"Engine\\Pie64\\Data.vhdx"), kUserDisk},
        {JoinPath(Root(1), L"Engine\\Pie64\\Pie64.kolv"), "<VirtualBox/>"},
        {JoinPath(Root(2), L"cache\\qmlcache\\old.qmlc"), "old cache"},
    };
  }
  // The old files as they were, and nothing of a run beside the roots.
  void ExpectByteForByte(const std::map<platform::Path, std::string>& old_files) {
    for (const auto& [path, content] : old_files) {
      std::string now;
      EXPECT_TRUE(ReadTestFile(path, &now)) << ToUtf8(path);
      EXPECT_TRUE(now == content) << ToUtf8(path);
    }
    for (int root = 0; root < 3; ++root) {
      std::vector<platform::DirectoryEntry> entries;
      ASSERT_EQ(platform::ListDirectory(ParentPath(Root(root)), &entries), 0u);
      for (const platform::DirectoryEntry& entry : entries) {
        EXPECT_EQ(entry.name.find(L".ostrevin-"), std::wstring::npos) << ToUtf8(entry.name);
      }
    }
  }
  void ExpectNothingOfTheProduct() {
    for (int root = 0; root < 3; ++root) EXPECT_FALSE(Exists(Root(root))) << ToUtf8(Root(root));
    std::wstring value;
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir", &value));
    EXPECT_FALSE(
        ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString", &value));
  }
};

TEST_F(WineInstallationTest, FromHttpsAFreshPrefixIsLeftWithNothingButTheLog) {
  const std::wstring source =
      Publish({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  EXPECT_EQ(RunSetup(source), 1);
  EXPECT_TRUE(Logged("LOG: [*] Package source: " + ToUtf8(source) + ".")) << log_.NewText();
  ExpectStoppedAtTheBackend();
  ExpectNothingOfTheProduct();
}

TEST_F(WineInstallationTest, FromAFolderAFreshPrefixIsLeftWithNothingButTheLog) {
  const platform::Path folder =
      LayIntoFolder({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  EXPECT_EQ(RunSetup(folder), 1);
  EXPECT_TRUE(LoggedStartingWith("LOG: [+] Pie64 instance package copied (")) << log_.NewText();
  ExpectStoppedAtTheBackend();
  ExpectNothingOfTheProduct();
}

TEST_F(WineInstallationTest, OverAnInstalledPrefixTheOldRootsAndTheUsersDiskStayByteForByte) {
  const std::map<platform::Path, std::string> old_files = InstalledFiles();
  for (const auto& [path, content] : old_files) {
    ASSERT_TRUE(MakeTestDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteTestFile(path, content));
  }
  const std::wstring source =
      Publish({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  EXPECT_EQ(RunSetup(source), 1);
  ExpectStoppedAtTheBackend();
  ExpectByteForByte(old_files);
}

// The installer killed from outside (as the Task Manager does) once the user's data is in its
// recovery root: the next run puts everything back before it goes on.
TEST_F(WineInstallationTest, KilledWithTheUsersDataAsideTheNextRunPutsItBack) {
  const std::map<platform::Path, std::string> old_files = InstalledFiles();
  for (const auto& [path, content] : old_files) {
    ASSERT_TRUE(MakeTestDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteTestFile(path, content));
  }
  const std::wstring source =
      Publish({Package(PackageKind::kEngine, true), Package(PackageKind::kInstance)});
  ChildProcess setup;
  ASSERT_TRUE(setup.Start(BuiltExecutable(VELLMORA_SETUP_EXE),
                          L"--install-all D: --package-source \"" + source + L"\"", ""));
  bool aside = false;
  for (int i = 0; i < 6000 && !aside; ++i) {
    RecoveryJournal journal;
    aside = ReadJournal(&journal) == JournalRead::kPresent && !journal.pie64_recovery_root.empty();
    if (!aside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  setup.Kill();
  setup.Wait(30000);
  ASSERT_TRUE(aside) << "the run ended before its journal named the Pie64 recovery root";
  RecoveryJournal left;
  ASSERT_EQ(ReadJournal(&left), JournalRead::kPresent);
  // Its staging trees stay in a parent whose owner Wine makes up: the next run proves them to be
  // its killed predecessor's by their records and makes the parent anew.
  const platform::Path parent = JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller");
  const std::vector<RecoveryJournal> staged = ReadStagingJournals();
  ASSERT_FALSE(staged.empty()) << "the killed run's staging directories are not recorded";
  for (const RecoveryJournal& record : staged) {
    EXPECT_EQ(ParentPath(record.staging_directory), parent);
    EXPECT_NE(platform::GetFileAttributesW(record.staging_directory),
              platform::kInvalidFileAttributes);
  }

  EXPECT_EQ(RunSetup(source), 1);
  EXPECT_TRUE(LoggedStartingWith("LOG: Recovery notice: an interrupted engine operation"))
      << log_.NewText();
  EXPECT_TRUE(Logged("LOG: [+] The interrupted engine operation was completed.")) << log_.NewText();
  ExpectByteForByte(old_files);
  EXPECT_EQ(ReadJournal(&left), JournalRead::kAbsent);
  EXPECT_TRUE(ReadStagingJournals().empty());
  EXPECT_EQ(platform::GetFileAttributesW(parent), platform::kInvalidFileAttributes)
      << "the killed run's staging trees stay";
}

}  // namespace
}  // namespace vellmora::testing
