// The copies of the user's earlier data that reinstalls keep beside the data directory, over
// installations, reinstallations and the uninstall: each recorded in the product key, named with
// what it weighs, and never deleted without the user's say.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_copies.h"
#include "platform/files.h"
#include "support/ordinary_user.h"

#if VELLMORA_PLATFORM_SIM
namespace vellmora::testing {
namespace {

constexpr const char* kRemoved = "Vellmora and its Pie64 instance were removed.";
constexpr const char* kNamedLead = "LOG: Recovery notice: earlier Vellmora data is kept at ";

class RecoveryCopiesTest : public PipelineTest {
 protected:
  Path InPie64(const wchar_t* name) { return JoinPath(Pie64Directory(engine_), name); }

  // One more installation, after the user wrote to the disk of the one before.
  void Install(int number) {
    if (number > 1) {
      AsOrdinaryUser([&] { ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), DiskOf(number - 1))); });
    }
    ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  }
  static std::string DiskOf(int installation) {
    return "the disk the user wrote during installation " + std::to_string(installation);
  }

  // The copies beside the data directory, whatever records them.
  std::set<std::wstring> CopiesOnDisk() {
    std::set<std::wstring> copies;
    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(engine_.paths.data_base, &entries);
    for (const platform::DirectoryEntry& entry : entries) {
      if (entry.name.starts_with(L"Vellmora.ostrevin-old-") ||
          entry.name.starts_with(L"Vellmora.ostrevin-backup-")) {
        copies.insert(PathKey(JoinPath(engine_.paths.data_base, entry.name)));
      }
    }
    return copies;
  }
  // The product key's record of them.
  std::set<std::wstring> Recorded() {
    std::wstring list;
    ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, kRecoveryCopiesValue, &list);
    std::set<std::wstring> copies;
    for (std::size_t start = 0; start < list.size();) {
      std::size_t end = list.find(L'|', start);
      if (end == std::wstring::npos) end = list.size();
      copies.insert(PathKey(list.substr(start, end - start)));
      start = end + 1;
    }
    return copies;
  }
  // The copies the run's log names, each with the byte count of what the tree holds.
  std::set<std::wstring> NamedWithTheirSizes() {
    std::set<std::wstring> named;
    for (const std::string& line : LinesStartingWith(kNamedLead)) {
      const std::string rest = line.substr(std::string(kNamedLead).size());
      const std::size_t open = rest.rfind(" (");
      const Path copy = FromUtf8(rest.substr(0, open));
      const std::string bytes = std::to_string(BytesUnder(copy)) + " bytes";
      EXPECT_NE(rest.find(bytes, open), std::string::npos) << line << " holds " << bytes;
      named.insert(PathKey(copy));
    }
    return named;
  }
  // Counted on the host, apart from the product's own walk.
  static std::uintmax_t BytesUnder(const Path& copy) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sim::HostPathOf(copy))) {
      if (entry.is_regular_file() && !entry.is_symlink()) bytes += entry.file_size();
    }
    return bytes;
  }
  // The uninstall's finish: its own message, then where each copy is.
  static void ExpectFinishNames(const std::string& finish, const std::string& message,
                                const std::set<std::wstring>& copies) {
    const std::string lead = message + " Earlier Vellmora data stays at ";
    ASSERT_EQ(finish.rfind(lead, 0), 0u) << finish;
    for (const std::wstring& copy : copies) {
      EXPECT_NE(PathKey(FromUtf8(finish)).find(copy), std::wstring::npos) << finish;
    }
  }
  // The disks the user wrote, as the Pie64 copies hold them.
  std::multiset<std::string> KeptDisks() {
    std::multiset<std::string> disks;
    for (const std::wstring& copy : CopiesOnDisk()) {
      std::string disk;
      if (ReadTestFile(JoinPath(copy, L"Pie64\\Data.vhdx"), &disk)) disks.insert(disk);
    }
    return disks;
  }
};

class RecoveryCopiesOverInstallations : public RecoveryCopiesTest,
                                        public ::testing::WithParamInterface<int> {};

// Each reinstallation keeps the previous data directory and the previous instance with its disk.
// All of them stay recorded and are named with their sizes by every later run; the uninstall
// keeps them, names them and its finish says where they are.
TEST_P(RecoveryCopiesOverInstallations, EveryCopyIsRecordedNamedAndKeptByTheUninstall) {
  const int installations = GetParam();
  std::multiset<std::string> disks_written;
  for (int number = 1; number <= installations; ++number) {
    SCOPED_TRACE("installation " + std::to_string(number));
    Install(number);
    if (number > 1) disks_written.insert(DiskOf(number - 1));
    const std::set<std::wstring> copies = CopiesOnDisk();
    EXPECT_EQ(copies.size(), 2u * (number - 1));
    EXPECT_EQ(Recorded(), copies);
    EXPECT_EQ(NamedWithTheirSizes(), copies) << log_.NewText();
    EXPECT_EQ(KeptDisks(), disks_written);
  }
  const std::set<std::wstring> copies = CopiesOnDisk();

  log_.Skip();
  ASSERT_EQ(engine_.UninstallBlocking(), 0);
  lines_ = log_.NewLines();
  const std::string finish = engine_.TakeSnapshot().stage_detail;
  EXPECT_FALSE(Exists(engine_.paths.DataDir()));
  EXPECT_EQ(CopiesOnDisk(), copies);
  EXPECT_EQ(KeptDisks(), disks_written);
  EXPECT_EQ(NamedWithTheirSizes(), copies);
  if (copies.empty()) {
    EXPECT_EQ(finish, kRemoved);
    return;
  }
  ExpectFinishNames(finish, std::string(kRemoved), copies);
}

INSTANTIATE_TEST_SUITE_P(Installations, RecoveryCopiesOverInstallations, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Installations";
                         });

// A record as earlier versions kept it (only the newest copy of each kind) is read, and a copy
// the user deleted meanwhile leaves the record.
TEST_F(RecoveryCopiesTest, AnEarlierVersionsRecordIsReadAndADeletedCopyLeavesIt) {
  Install(1);
  Install(2);
  std::wstring old_data, old_pie64;
  ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                 kPreviousDataDirectoryValue, &old_data));
  ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, kPreviousPie64Value,
                                 &old_pie64));
  ASSERT_TRUE(DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kRecoveryCopiesValue));
  RemoveTestTree(old_data);

  Install(3);
  const std::set<std::wstring> copies = CopiesOnDisk();
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_TRUE(copies.contains(PathKey(old_pie64)));
  EXPECT_EQ(Recorded(), copies);
  EXPECT_EQ(NamedWithTheirSizes(), copies) << log_.NewText();
}

// A reinstallation whose instance step fails after the Engine's commit still names the copy of
// the previous data directory the Engine step kept; the previous instance is back in place.
TEST_F(RecoveryCopiesTest, AReinstallationWhoseInstanceStepFailsNamesTheCopyItKept) {
  Install(1);
  AsOrdinaryUser([&] { ASSERT_TRUE(WriteTestFile(InPie64(L"Data.vhdx"), DiskOf(1))); });
  sim::InjectFault({"move", L"*\\Pie64.ostrevin-new-*", 2, platform::kErrorWriteFault});
  ASSERT_EQ(InstallProductFromFolder(), 1);
  const std::set<std::wstring> copies = CopiesOnDisk();
  ASSERT_EQ(copies.size(), 1u) << log_.NewText();
  EXPECT_EQ(Recorded(), copies);
  EXPECT_EQ(NamedWithTheirSizes(), copies) << log_.NewText();
  std::string disk;
  EXPECT_TRUE(ReadTestFile(InPie64(L"Data.vhdx"), &disk));
  EXPECT_EQ(disk, DiskOf(1));
}

// An uninstall that cannot finish (a registry tree that stays) still says where the earlier data
// is, and the record stays with the product key for the next run.
TEST_F(RecoveryCopiesTest, AnIncompleteUninstallStillSaysWhereTheEarlierDataIs) {
  Install(1);
  Install(2);
  const std::set<std::wstring> copies = CopiesOnDisk();
  ASSERT_EQ(copies.size(), 2u);
  sim::InjectFault(
      {"reg_delete_tree", L"HKLM\\SOFTWARE\\Pellucador_ovm5", 1, platform::kErrorAccessDenied});
  log_.Skip();
  ASSERT_EQ(engine_.UninstallBlocking(), 1);
  lines_ = log_.NewLines();
  const std::string finish = engine_.TakeSnapshot().stage_detail;
  ExpectFinishNames(finish,
                    "Vellmora cleanup is incomplete; no other Pellucador installation was changed.",
                    copies);
  EXPECT_EQ(NamedWithTheirSizes(), copies);
  EXPECT_EQ(Recorded(), copies);
}

}  // namespace
}  // namespace vellmora::testing
#endif
