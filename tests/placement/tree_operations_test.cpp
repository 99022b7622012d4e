#include "placement/tree_operations.h"

#include <functional>

#include "base/file_helpers.h"
#include "base/path_helpers.h"
#include "base/text.h"
#include "placement/placement_test.h"
#include "platform/files.h"
#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

class TreeOperationsTest : public PlacementTest {};

TEST_F(TreeOperationsTest, RemovalTakesLinksAsLinksAndNeverTouchesTheirTargets) {
  const TreeManifest canary = {{L"keep.txt", "user data"}, {L"sub\\deep.txt", "deep"}};
  WriteTree(machine_.In(L"canary"), canary);
  WriteTree(machine_.In(L"tree"), {{L"a.txt", "a"}, {L"dir\\b.txt", "b"}, {L"empty\\", ""}});
  if (!MakeJunction(machine_.In(L"tree\\dir\\junction"), machine_.In(L"canary"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  ASSERT_TRUE(MakeJunction(machine_.In(L"top-junction"), machine_.In(L"canary")));
  ASSERT_EQ(platform::SetFileAttributesW(machine_.In(L"tree\\a.txt"), platform::kAttributeReadOnly),
            0u);

  EXPECT_EQ(RemoveTreeWithoutFollowingLinks(machine_.In(L"tree")), 0u);
  EXPECT_FALSE(Exists(machine_.In(L"tree")));
  EXPECT_EQ(RemoveTreeWithoutFollowingLinks(machine_.In(L"top-junction")), 0u);
  EXPECT_FALSE(Exists(machine_.In(L"top-junction")));
  EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
  EXPECT_EQ(RemoveTreeWithoutFollowingLinks(machine_.In(L"tree")), platform::kErrorFileNotFound);
}

// Read-only belongs to the file, not to the name: a read-only file in the tree that has another
// name elsewhere (a hard link a user made into a tree the installer removes) loses only its name
// in the tree; under its other name it stays read-only and whole, also where the system cannot
// delete a read-only name as it is (older Windows, Wine). One with a single name goes as before.
TEST_F(TreeOperationsTest, AReadOnlyFileWithAnotherNameLosesOnlyItsNameInTheTree) {
  for (const bool read_only_names_deletable : {true, false}) {
#if !VELLMORA_PLATFORM_SIM
    // The system decides which case it is (Wine cannot delete a read-only name as it is).
    if (!read_only_names_deletable) continue;
#endif
    SCOPED_TRACE(read_only_names_deletable ? "read-only names deletable"
                                           : "read-only names not deletable");
    const platform::Path theirs = machine_.In(L"user\\protected.txt");
    WriteTree(machine_.In(L"user"), {{L"protected.txt", "the user's"}});
    WriteTree(machine_.In(L"tree"), {{L"alone.txt", "a"}, {L"dir\\keep.txt", "k"}});
    for (const platform::Path& file : {theirs, machine_.In(L"tree\\alone.txt")}) {
      ASSERT_EQ(platform::SetFileAttributesW(file, platform::kAttributeReadOnly), 0u);
    }
    if (platform::CreateHardLinkW(machine_.In(L"tree\\dir\\linked.txt"), theirs) !=
        platform::kErrorSuccess) {
      GTEST_SKIP() << "this system cannot create hard links";
    }
#if VELLMORA_PLATFORM_SIM
    if (!read_only_names_deletable) {
      sim::InjectFault({"delete_file", L"*\\linked.txt", 1, platform::kErrorNotSupported});
    }
#endif

    EXPECT_EQ(RemoveTreeWithoutFollowingLinks(machine_.In(L"tree")), 0u);
    EXPECT_FALSE(Exists(machine_.In(L"tree")));
    EXPECT_EQ(platform::GetFileAttributesW(theirs) & platform::kAttributeReadOnly,
              platform::kAttributeReadOnly);
    EXPECT_EQ(ReadTree(machine_.In(L"user")), (TreeManifest{{L"protected.txt", "the user's"}}));
    platform::SetFileAttributesW(theirs, platform::kAttributeNormal);
    RemoveTestTree(machine_.In(L"user"));
  }
}

#if VELLMORA_PLATFORM_SIM
// Someone who may write inside the tree swaps a folder for a junction between the listing of its
// parent and the removal's descent into it: the junction goes, what it points at stays.
TEST_F(TreeOperationsTest, AFolderSwappedForAJunctionAfterItWasListedIsRemovedAsTheJunction) {
  const TreeManifest canary = {{L"keep.txt", "user data"}, {L"sub\\deep.txt", "deep"}};
  WriteTree(machine_.In(L"canary"), canary);
  WriteTree(machine_.In(L"tree"), {{L"inner\\file.txt", "f"}, {L"other.txt", "o"}});
  ASSERT_TRUE(platform::SetFileAttributesW(machine_.In(L"canary\\keep.txt"),
                                           platform::kAttributeReadOnly) == 0u);
  const platform::Path tree = machine_.In(L"tree");
  bool swapped = false;
  sim::SetListingHook([&](const std::wstring& directory) {
    if (swapped || !EqualsIgnoringAsciiCase(directory, tree)) return;
    swapped = platform::MoveFileExW(machine_.In(L"tree\\inner"), machine_.In(L"moved"), 0) == 0 &&
              platform::CreateJunction(machine_.In(L"tree\\inner"), machine_.In(L"canary")) == 0;
  });
  const platform::Win32Error error = RemoveTreeWithoutFollowingLinks(tree);
  sim::SetListingHook(nullptr);

  ASSERT_TRUE(swapped);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
  EXPECT_EQ(platform::GetFileAttributesW(machine_.In(L"canary\\keep.txt")) &
                platform::kAttributeReadOnly,
            platform::kAttributeReadOnly)
      << "not even an attribute of the target changes";
}
#endif

// The commit removes a backup with the listing its audit just made. Whatever changed in the tree
// since then, the removal still takes all of it and nothing outside it.
TEST_F(TreeOperationsTest, ARemovalFromTheAuditsListingCopesWithChangesMadeAfterTheAudit) {
  const TreeManifest canary = {{L"keep.txt", "user data"}, {L"sub\\deep.txt", "deep"}};
  WriteTree(machine_.In(L"canary"), canary);
  ASSERT_EQ(platform::SetFileAttributesW(machine_.In(L"canary\\keep.txt"),
                                         platform::kAttributeReadOnly),
            0u);
  const platform::Path tree = machine_.In(L"tree");
  struct Case {
    const char* label;
    std::function<bool()> change;
    bool needs_junctions = false;
  } cases[] = {
      {"a file arrived in a listed folder",
       [&] { return WriteTestFile(JoinPath(tree, L"dir\\late.txt"), "late"); }},
      {"a listed file was removed by someone else",
       [&] { return platform::DeleteFileW(JoinPath(tree, L"dir\\b.txt")) == 0u; }},
      {"a listed file became read-only",
       [&] {
         return platform::SetFileAttributesW(JoinPath(tree, L"a.txt"),
                                             platform::kAttributeReadOnly) == 0u;
       }},
      {"a listed file became a folder with contents",
       [&] {
         return platform::DeleteFileW(JoinPath(tree, L"a.txt")) == 0u &&
                platform::CreateDirectoryW(JoinPath(tree, L"a.txt")) == 0u &&
                WriteTestFile(JoinPath(tree, L"a.txt\\inside.txt"), "inside");
       }},
      {"a listed folder became a junction",
       [&] {
         RemoveTestTree(JoinPath(tree, L"dir"));
         return MakeJunction(JoinPath(tree, L"dir"), machine_.In(L"canary"));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteTree(tree, {{L"a.txt", "a"}, {L"dir\\b.txt", "b"}, {L"dir\\deeper\\c.txt", "c"}});
    TreeListing listed;
    ASSERT_TRUE(IsPlainDirectoryTree(tree, &listed));
    const bool changed = c.change();
    if (!changed && c.needs_junctions) {
      RemoveTestTree(tree);
      continue;  // this system cannot create junctions
    }
    ASSERT_TRUE(changed);

    EXPECT_EQ(RemoveTreeWithoutFollowingLinks(tree, &listed), 0u);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(ReadTree(machine_.In(L"canary")), canary);
    EXPECT_NE(platform::GetFileAttributesW(machine_.In(L"canary\\keep.txt")) &
                  platform::kAttributeReadOnly,
              0u);
  }
}

TEST_F(TreeOperationsTest, CopyRefusesLinksAndNeverReplacesWhatIsAlreadyThere) {
  const TreeManifest source = {{L"a.txt", "new a"}, {L"dir\\b.txt", "new b"}, {L"empty\\", ""}};
  WriteTree(machine_.In(L"source"), source);
  MakeTestDirectories(machine_.In(L"copy"));
  int attempts = 0;
  ASSERT_EQ(CopyTreeWithoutFollowingLinks(machine_.In(L"source"), machine_.In(L"copy"), &attempts),
            0u);
  EXPECT_EQ(ReadTree(machine_.In(L"copy")), source);

  // A name that already exists in the target is never written through.
  WriteTree(machine_.In(L"planted"), {{L"a.txt", "planted"}});
  EXPECT_NE(CopyTreeWithoutFollowingLinks(machine_.In(L"source"), machine_.In(L"planted"),
                                          &attempts),
            0u);
  EXPECT_EQ(ReadTree(machine_.In(L"planted")).at(L"a.txt"), "planted");

  WriteTree(machine_.In(L"canary"), {{L"keep.txt", "user data"}});
  if (!MakeJunction(machine_.In(L"source\\dir\\junction"), machine_.In(L"canary"))) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  MakeTestDirectories(machine_.In(L"copy2"));
  EXPECT_EQ(CopyTreeWithoutFollowingLinks(machine_.In(L"source"), machine_.In(L"copy2"), &attempts),
            platform::kErrorReparsePointEncountered);
  EXPECT_FALSE(Exists(machine_.In(L"copy2\\dir\\junction")));
  EXPECT_FALSE(Exists(machine_.In(L"copy2\\dir\\junction\\keep.txt")));
}

TEST_F(TreeOperationsTest, DirectoriesAreCreatedWithTheirParentsAndAFileIsNoDirectory) {
  EXPECT_EQ(CreateDirectoryWithParents(machine_.In(L"x\\y\\z")), 0u);
  EXPECT_EQ(CreateDirectoryWithParents(machine_.In(L"x\\y\\z")), 0u);
  ASSERT_TRUE(WriteTestFile(machine_.In(L"file"), "f"));
  EXPECT_EQ(CreateDirectoryWithParents(machine_.In(L"file")), platform::kErrorAlreadyExists);
  EXPECT_NE(CreateDirectoryWithParents(machine_.In(L"file\\below")), 0u);
}

}  // namespace
}  // namespace vellmora::testing
