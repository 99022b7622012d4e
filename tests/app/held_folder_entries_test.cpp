/*
 * Checks ReplaceFileInFolder and HoldRealDirectoryChain, which write and create entries through a
 * held directory handle instead of through a path. The fixture makes a sibling "Windows" folder
 * with system.dll in it, then holds the "Pie64" folder in folder_ for the whole test. The first
 * test plants symbolic links, hard links and junctions at the final or temporary name and checks
 * what happens. The second checks that attributes are kept and that injected write, flush and move
 * faults leave the old content. The third checks that a folder made below a held one stays held,
 * and that a junction in the chain is refused. In every case the outside file and the outside
 * listing must stay as they were.
 */
#include "base/held_folder_entries.h"

#include <string>
#include <vector>

#include "app_test.h"
#include "base/file_helpers.h"
#include "base/held_directories.h"
#include "base/path_helpers.h"
#include "platform/files.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

class HeldFolderEntriesTest : public AppTest {
 protected:
  // Outside is made and seeded before Pie64 is held, so every case has a file whose content and
  // directory listing it can check afterwards. A failed hold stops the test before any call
  // receives an invalid handle.
  void SetUp() override {
    ASSERT_TRUE(MakeTestDirectories(Outside()));
    ASSERT_TRUE(WriteTestFile(JoinPath(Outside(), L"system.dll"), "system library"));
    folder_ = HoldRealDirectory(Folder(), true);
    ASSERT_TRUE(folder_.Valid());
  }
  platform::Path Folder() const { return machine_.In(L"Pie64"); }
  platform::Path Outside() const { return machine_.In(L"Windows"); }
  platform::Path InFolder(const std::wstring& name) const { return JoinPath(Folder(), name); }
  // A missing file reads as "<missing>", so it can never compare equal to an expected content, not
  // even an empty one.
  std::string Read(const platform::Path& path) const {
    std::string content;
    return ReadTestFile(path, &content) ? content : std::string("<missing>");
  }
  // A listing that fails returns no names, so a comparison against {"system.dll"} then fails
  // rather than passing.
  static std::vector<std::wstring> NamesIn(const platform::Path& directory) {
    std::vector<platform::DirectoryEntry> entries;
    std::vector<std::wstring> names;
    if (platform::ListDirectory(directory, &entries) != platform::kErrorSuccess) return names;
    for (const platform::DirectoryEntry& entry : entries) names.push_back(entry.name);
    return names;
  }
  bool Exists(const platform::Path& path) const {
    return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
  }

  platform::UniqueHandle folder_;
};

enum class Plant { kSymbolicLink, kHardLink, kJunction };

// expected is the error ReplaceFileInFolder must report; kErrorSuccess also means the call must
// return true.
struct PlantedCase {
  const char* what;
  Plant plant;
  bool at_temporary;  // else at the final name
  platform::Win32Error expected;
};

// A user who may write the folder puts a link at one of the names the replacement uses: the
// link's target never changes, and the replacement is done or refused as the row says.
TEST_F(HeldFolderEntriesTest, ALinkPlantedAtEitherNameNeverCarriesTheWriteToItsTarget) {
  // Only a junction at the final name is refused, with kErrorAccessDenied. The other five plants
  // still end in a successful replacement.
  const PlantedCase cases[] = {
      {"symbolic link at the final name", Plant::kSymbolicLink, false, platform::kErrorSuccess},
      {"hard link at the final name", Plant::kHardLink, false, platform::kErrorSuccess},
      {"junction at the final name", Plant::kJunction, false, platform::kErrorAccessDenied},
      {"symbolic link at the temporary name", Plant::kSymbolicLink, true, platform::kErrorSuccess},
      {"hard link at the temporary name", Plant::kHardLink, true, platform::kErrorSuccess},
      {"junction at the temporary name", Plant::kJunction, true, platform::kErrorSuccess},
  };
  const platform::Path target_file = JoinPath(Outside(), L"system.dll");
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::Path final_name = InFolder(L"Pie64.kolv");
    const platform::Path temporary = InFolder(L"Pie64.kolv.vellmora.tmp");
    const platform::Path planted = c.at_temporary ? temporary : final_name;
    // For a plant at the final name, that name is cleared first so that creating the link does not
    // meet an existing entry.
    if (!c.at_temporary) {
      ASSERT_EQ(RemoveDirectoryTree(final_name), platform::kErrorSuccess);
    }
    // made starts as a failure, so a Plant value the switch does not handle counts as a link that
    // could not be planted.
    platform::Win32Error made = platform::kErrorNotSupported;
    switch (c.plant) {
      case Plant::kSymbolicLink:
        made = platform::CreateSymbolicLinkW(planted, target_file, false);
        break;
      case Plant::kHardLink:
        made = platform::CreateHardLinkW(planted, target_file);
        break;
      case Plant::kJunction:
        made = platform::CreateJunction(planted, Outside());
        break;
    }
    if (made != platform::kErrorSuccess) {
      if (RunningUnderWine()) continue;  // Wine makes no links of any kind
      FAIL() << "the link could not be planted (error " << made << ")";
    }

    platform::Win32Error error = platform::kErrorSuccess;
    const bool replaced = ReplaceFileInFolder(folder_.Get(), L"Pie64.kolv", "definition", &error);
    EXPECT_EQ(replaced, c.expected == platform::kErrorSuccess);
    EXPECT_EQ(error, c.expected);
    // These checks run whether the call was refused or done: the target keeps its content and
    // Outside gains no new entry, so nothing was written or created through the link.
    EXPECT_EQ(Read(target_file), "system library");
    EXPECT_EQ(NamesIn(Outside()), std::vector<std::wstring>{L"system.dll"});
    // The temporary name must be gone in every row, including the rows where the link was planted
    // there.
    EXPECT_FALSE(Exists(temporary));
    if (replaced) {
      platform::FileStatus status;
      ASSERT_EQ(platform::GetFileStatus(final_name, &status), platform::kErrorSuccess);
      // A replaced final name must be a plain file and not a reparse point, so a symbolic link
      // there was replaced rather than written through.
      EXPECT_EQ(status.attributes & platform::kAttributeReparsePoint, 0u);
      EXPECT_EQ(Read(final_name), "definition");
    }
    // Clearing the final name after each row gives the next row an empty name to plant at.
    ASSERT_EQ(RemoveDirectoryTree(final_name), platform::kErrorSuccess);
  }
}

TEST_F(HeldFolderEntriesTest, AReplacementKeepsTheFilesAttributesAndAFailureKeepsTheOldFile) {
  const platform::Path metadata = InFolder(L"VlmMetaData.json");
  ASSERT_TRUE(WriteTestFile(metadata, "old"));
  // The hidden attribute set here is checked after the replacement, which must carry it over to
  // the new file.
  ASSERT_EQ(platform::SetFileAttributesW(metadata, platform::kAttributeHidden),
            platform::kErrorSuccess);
  ASSERT_TRUE(ReplaceFileInFolder(folder_.Get(), L"VlmMetaData.json", "new"));
  EXPECT_EQ(Read(metadata), "new");
  EXPECT_NE(platform::GetFileAttributesW(metadata) & platform::kAttributeHidden, 0u);
  EXPECT_FALSE(Exists(metadata + L".vellmora.tmp"));

  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // Each round clears earlier faults and makes one step on the temporary file fail with a full
  // disk. The call must then report that error, leave the "new" content from the replacement
  // above, and remove the temporary.
  for (const char* kind : {"write", "flush", "move"}) {
    SCOPED_TRACE(kind);
    sim::ClearFaults();
    sim::InjectFault({kind, L"*.vellmora.tmp", 1, platform::kErrorDiskFull});
    platform::Win32Error error = platform::kErrorSuccess;
    EXPECT_FALSE(ReplaceFileInFolder(folder_.Get(), L"VlmMetaData.json", "lost", &error));
    EXPECT_EQ(error, platform::kErrorDiskFull);
    EXPECT_EQ(Read(metadata), "new");
    EXPECT_FALSE(Exists(metadata + L".vellmora.tmp"));
  }
#endif
}

// The folder below the held ones is made through the handle above it: a link a user put at its
// name is neither entered nor written through, and the chain is refused.
TEST_F(HeldFolderEntriesTest, AFolderMadeBelowAHeldOneRefusesALinkAtItsName) {
  std::vector<platform::UniqueHandle> held;
  ASSERT_TRUE(HoldRealDirectoryChain(Folder(), {L"Promotions"}, true, &held));
  // One handle for Pie64 and one for the Promotions folder below it.
  ASSERT_EQ(held.size(), 2u);
  ASSERT_TRUE(ReplaceFileInFolder(held.back().Get(), L"Promotions.json", "{}"));
  EXPECT_EQ(Read(InFolder(L"Promotions\\Promotions.json")), "{}");
  // The folder just made is held like the one above it: nobody moves it away meanwhile.
  EXPECT_EQ(platform::MoveFileExW(InFolder(L"Promotions"), InFolder(L"Moved"), 0),
            platform::kErrorSharingViolation);
  // The handles are dropped, so held is empty again before the refused chain below.
  held.clear();

  const platform::Win32Error made = platform::CreateJunction(InFolder(L"Shared"), Outside());
  if (made != platform::kErrorSuccess) {
    GTEST_SKIP() << "this system cannot create junctions (error " << made << ")";
  }
  platform::Path refused;
  // refused names the entry that stopped the chain. The unchanged Outside listing shows nothing
  // was made through the junction.
  EXPECT_FALSE(HoldRealDirectoryChain(Folder(), {L"Shared"}, true, &held, &refused));
  EXPECT_EQ(refused, InFolder(L"Shared"));
  EXPECT_EQ(NamesIn(Outside()), std::vector<std::wstring>{L"system.dll"});
}

}  // namespace
}  // namespace vellmora::testing
