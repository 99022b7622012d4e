// How the sim keeps what a Linux folder cannot: link kinds, attributes, volumes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sim_control.h"
#include "support/test_machine.h"

namespace {

using namespace platform;
using vellmora::testing::ReadTestFile;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;
namespace fs = std::filesystem;

class SimFiles : public ::testing::Test {
 protected:
  // Gives the host file system path backing a sim path, so tests can change entries behind the
  // sim's back.
  static std::string Host(const std::wstring& path) { return sim::HostPathOf(path); }
  // A failed status read is reported without stopping the test, and a default FileStatus comes
  // back then.
  static FileStatus Status(const std::wstring& path) {
    FileStatus status;
    EXPECT_EQ(GetFileStatus(path, &status), kErrorSuccess);
    return status;
  }

  TestMachine machine_;
};

TEST_F(SimFiles, LinkKindsSurviveHostRenamesAndMissingTargets) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\target"), kErrorSuccess);
  ASSERT_EQ(CreateJunction(L"C:\\Sandbox\\junction", L"C:\\Sandbox\\target"), kErrorSuccess);
  ASSERT_EQ(CreateSymbolicLinkW(L"C:\\Sandbox\\dirlink", L"C:\\Sandbox\\target", true),
            kErrorSuccess);
  ASSERT_EQ(CreateSymbolicLinkW(L"C:\\Sandbox\\relative", L"target", true), kErrorSuccess);
  // The junction is renamed on the host, where the sim sees no move, and the target is then
  // removed, so every link here dangles.
  fs::rename(Host(L"C:\\Sandbox\\junction"), Host(L"C:\\Sandbox\\") + "/moved-junction");
  fs::remove(Host(L"C:\\Sandbox\\target"));

  struct Case {
    const wchar_t* path;
    std::uint32_t tag;
  } cases[] = {
      {L"C:\\Sandbox\\moved-junction", kReparseTagMountPoint},
      {L"C:\\Sandbox\\dirlink", kReparseTagSymlink},
      {L"C:\\Sandbox\\relative", kReparseTagSymlink},
  };
  // Each link still reports its own kind after the host rename and with its target gone, and it
  // can be removed as a directory.
  for (const Case& c : cases) {
    FileStatus status = Status(c.path);
    EXPECT_EQ(status.attributes, kAttributeDirectory | kAttributeReparsePoint) << c.path;
    EXPECT_EQ(status.reparse_tag, c.tag) << c.path;
    EXPECT_EQ(RemoveDirectoryW(c.path), kErrorSuccess) << c.path;
  }
}

TEST_F(SimFiles, HostLinksAreReportedAsSymbolicLinksOfTheirTargetsKind) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\file.txt", "x"));
  // Links made with host tools: one to a directory by absolute host path, one to a file by a
  // relative name.
  fs::create_symlink(Host(L"C:\\Sandbox\\dir"), Host(L"C:\\Sandbox") + "/to-dir");
  fs::create_symlink("file.txt", Host(L"C:\\Sandbox") + "/to-file");
  EXPECT_EQ(Status(L"C:\\Sandbox\\to-dir").attributes,
            kAttributeDirectory | kAttributeReparsePoint);
  FileStatus file_link = Status(L"C:\\Sandbox\\to-file");
  // A file link carries the reparse flag but not the directory flag.
  EXPECT_EQ(file_link.attributes & (kAttributeDirectory | kAttributeReparsePoint),
            kAttributeReparsePoint);
  EXPECT_EQ(file_link.reparse_tag, kReparseTagSymlink);
  // The size is the link's own, not the one byte of its target.
  EXPECT_EQ(file_link.size, 0u);
}

TEST_F(SimFiles, JunctionsLeadAcrossDrivesAndMovesThroughThemChangeVolume) {
  ASSERT_EQ(CreateDirectoryW(L"D:\\Data"), kErrorSuccess);
  ASSERT_EQ(CreateJunction(L"C:\\Sandbox\\data", L"D:\\Data"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\file.txt", "x"));
  // The junction's target lies on D, so moving into it is a move between volumes and needs
  // kMoveCopyAllowed.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\data\\file.txt", 0),
            kErrorNotSameDevice);
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\file.txt", L"C:\\Sandbox\\data\\file.txt",
                        kMoveCopyAllowed),
            kErrorSuccess);
  std::string content;
  EXPECT_TRUE(ReadTestFile(L"D:\\Data\\file.txt", &content));
  EXPECT_EQ(content, "x");
}

TEST_F(SimFiles, MovesBetweenDrivesCopyFilesWhenAllowedAndNeverMoveDirectories) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\file.txt", "payload"));
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\file.txt", kAttributeHidden), kErrorSuccess);
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir"), kErrorSuccess);
  // Replacing existing files is not enough to cross drives; only kMoveCopyAllowed lets a file do
  // it.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\file.txt", L"D:\\file.txt", kMoveReplaceExisting),
            kErrorNotSameDevice);
  // A directory is refused across drives even with copying allowed.
  EXPECT_EQ(MoveFileExW(L"C:\\Sandbox\\dir", L"D:\\dir", kMoveCopyAllowed), kErrorNotSameDevice);
  ASSERT_EQ(MoveFileExW(L"C:\\Sandbox\\file.txt", L"D:\\file.txt", kMoveCopyAllowed),
            kErrorSuccess);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\file.txt"), kInvalidFileAttributes);
  std::string content;
  ASSERT_TRUE(ReadTestFile(L"D:\\file.txt", &content));
  EXPECT_EQ(content, "payload");
  // The copy made by a cross-drive move keeps the source's hidden attribute.
  EXPECT_NE(GetFileAttributesW(L"D:\\file.txt") & kAttributeHidden, 0u);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\replacement", "new"));
  // ReplaceFileW does not cross drives at all.
  EXPECT_EQ(ReplaceFileW(L"D:\\file.txt", L"C:\\Sandbox\\replacement", 0), kErrorNotSameDevice);
}

TEST_F(SimFiles, ReadOnlyFilesAreReadOnlyOnTheHostToo) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\file.txt", "x"));
  std::string host = Host(L"C:\\Sandbox\\file.txt");
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\file.txt", kAttributeReadOnly), kErrorSuccess);
  // Setting read-only clears the owner write bit of the host file; the normal attribute gives it
  // back.
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::owner_write, fs::perms::none);
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\file.txt", kAttributeNormal), kErrorSuccess);
  EXPECT_NE(fs::status(host).permissions() & fs::perms::owner_write, fs::perms::none);
  // A fixture may make a file read-only with the host's tools.
  fs::permissions(host, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Write bits removed outside the sim read back as the read-only attribute.
  EXPECT_NE(GetFileAttributesW(L"C:\\Sandbox\\file.txt") & kAttributeReadOnly, 0u);
}

TEST_F(SimFiles, AttributesFollowTheEntryAndNotItsName) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\a.txt", "x"));
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\a.txt", kAttributeHidden | kAttributeSystem),
            kErrorSuccess);
  ASSERT_EQ(MoveFileExW(L"C:\\Sandbox\\a.txt", L"C:\\Sandbox\\b.txt", 0), kErrorSuccess);
  fs::rename(Host(L"C:\\Sandbox\\b.txt"), Host(L"C:\\Sandbox") + "/c.txt");
  // The attributes survive both a sim move and a host rename, so they belong to the entry rather
  // than to its name.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\c.txt"), kAttributeHidden | kAttributeSystem);

  // A new file where a hidden one was is a file of its own.
  fs::remove(Host(L"C:\\Sandbox\\c.txt"));
  std::ofstream(Host(L"C:\\Sandbox") + "/c.txt") << "new";
  // A file created afresh on the host under the same name reports only the archive attribute, not
  // the hidden and system bits of the one before it.
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\c.txt"), kAttributeArchive);
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\c.txt", kAttributeNormal), kErrorSuccess);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\c.txt"), kAttributeNormal);
}

TEST_F(SimFiles, HiddenFilesAreOverwrittenOnlyByCallersThatSaySo) {
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\hidden.txt", "x"));
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\hidden.txt", kAttributeHidden), kErrorSuccess);
  UniqueHandle file;
  // kCreateAlways over a hidden file fails unless the caller asks for the hidden attribute too, as
  // on Windows.
  EXPECT_EQ(CreateFileW(L"C:\\Sandbox\\hidden.txt", kGenericWrite, kShareAll, kCreateAlways,
                        kAttributeNormal, &file),
            kErrorAccessDenied);
  EXPECT_EQ(CreateFileW(L"C:\\Sandbox\\hidden.txt", kGenericWrite, kShareAll, kCreateAlways,
                        kAttributeHidden, &file),
            kErrorSuccess);
}

TEST_F(SimFiles, AReadOnlyDirectoryIsKeptButItsContentsMayChange) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir"), kErrorSuccess);
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\dir", kAttributeReadOnly), kErrorSuccess);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Sandbox\\dir"), kAttributeDirectory | kAttributeReadOnly);
  // A read-only directory still takes new files and deletions inside it, but cannot itself be
  // removed.
  EXPECT_TRUE(WriteTestFile(L"C:\\Sandbox\\dir\\inside.txt", "x"));
  EXPECT_EQ(DeleteFileW(L"C:\\Sandbox\\dir\\inside.txt"), kErrorSuccess);
  EXPECT_EQ(RemoveDirectoryW(L"C:\\Sandbox\\dir"), kErrorAccessDenied);
}

TEST_F(SimFiles, DriveRootsAreHiddenSystemDirectoriesThatCannotBeRemoved) {
  // The root of D reports directory, hidden and system, and can be neither removed nor moved.
  EXPECT_EQ(GetFileAttributesW(L"D:\\"), kAttributeDirectory | kAttributeHidden | kAttributeSystem);
  EXPECT_EQ(RemoveDirectoryW(L"D:\\"), kErrorAccessDenied);
  EXPECT_EQ(MoveFileExW(L"D:\\", L"D:\\x", 0), kErrorAccessDenied);
}

TEST_F(SimFiles, OnlyAdministratorsCreateSymbolicLinks) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\dir"), kErrorSuccess);
  // Without elevation symbolic links fail with kErrorPrivilegeNotHeld, while junctions are still
  // allowed.
  sim::SetElevated(false);
  EXPECT_EQ(CreateSymbolicLinkW(L"C:\\Sandbox\\link", L"C:\\Sandbox\\dir", true),
            kErrorPrivilegeNotHeld);
  EXPECT_EQ(CreateJunction(L"C:\\Sandbox\\junction", L"C:\\Sandbox\\dir"), kErrorSuccess);
}

// An open through a folder's handle reads that folder's status only when the name is missing:
// what the folder has become must still decide the answer then.
TEST_F(SimFiles, OpensThroughAFolderHandleAnswerForWhatTheFolderIsNow) {
  constexpr std::uint32_t kAccess =
      kAccessDelete | kFileListDirectory | kFileReadAttributes | kFileWriteAttributes;
  constexpr std::uint32_t kFolderFlags = kFlagBackupSemantics | kFlagOpenReparsePoint;
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\folder"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\folder\\Entry.txt", "x"));
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\plain.txt", "x"));
  UniqueHandle folder;
  // Backup semantics and the open-reparse-point flag let the folder itself be opened as a handle,
  // without following a link.
  ASSERT_EQ(CreateFileW(L"C:\\Sandbox\\folder", kAccess, kShareAll, kOpenExisting, kFolderFlags,
                        &folder),
            kErrorSuccess);

  // Moved away, the folder still holds its entry, by its stored name or in another case.
  ASSERT_EQ(MoveFileExW(L"C:\\Sandbox\\folder", L"C:\\Sandbox\\moved", 0), kErrorSuccess);
  // Name lookup through the handle ignores case.
  for (const wchar_t* name : {L"Entry.txt", L"entry.TXT"}) {
    UniqueHandle entry;
    EXPECT_EQ(OpenEntryInDirectory(folder.Get(), name, kAccess, &entry), kErrorSuccess);
  }
  {
    UniqueHandle entry;
    ASSERT_EQ(OpenEntryInDirectory(folder.Get(), L"Entry.txt", kAccess, &entry), kErrorSuccess);
    ASSERT_EQ(DeleteByHandle(entry.Get()), kErrorSuccess);
  }
  // The folder is deleted only after its one entry, so it is empty by then.
  ASSERT_EQ(DeleteByHandle(folder.Get()), kErrorSuccess);
  // Deleted, it holds nothing and is no longer found.
  UniqueHandle after;
  // The name is missing here, so the deleted folder's status decides the answer: not found.
  EXPECT_EQ(OpenEntryInDirectory(folder.Get(), L"Entry.txt", kAccess, &after), kErrorFileNotFound);

  // A file's handle is no folder to open anything through.
  UniqueHandle file;
  ASSERT_EQ(CreateFileW(L"C:\\Sandbox\\plain.txt", kAccess, kShareAll, kOpenExisting, kFolderFlags,
                        &file),
            kErrorSuccess);
  UniqueHandle inside;
  // The name is missing inside a file's handle, so the answer is kErrorDirectory rather than not
  // found.
  EXPECT_EQ(OpenEntryInDirectory(file.Get(), L"x", kAccess, &inside), kErrorDirectory);
}

// A listing by path reads each entry where the listing found it, also through a junction.
TEST_F(SimFiles, ListingsThroughAJunctionGiveEachEntrysOwnStatus) {
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\target"), kErrorSuccess);
  ASSERT_EQ(CreateDirectoryW(L"C:\\Sandbox\\target\\sub"), kErrorSuccess);
  ASSERT_TRUE(WriteTestFile(L"C:\\Sandbox\\target\\five.bin", "12345"));
  ASSERT_EQ(SetFileAttributesW(L"C:\\Sandbox\\target\\five.bin", kAttributeHidden),
            kErrorSuccess);
  ASSERT_EQ(CreateJunction(L"C:\\Sandbox\\junction", L"C:\\Sandbox\\target"), kErrorSuccess);
  std::vector<DirectoryEntry> entries;
  // Listing through the junction yields the target's entries.
  ASSERT_EQ(ListDirectory(L"C:\\Sandbox\\junction", &entries), kErrorSuccess);
  ASSERT_EQ(entries.size(), 2u);
  for (const DirectoryEntry& entry : entries) {
    if (entry.name == L"sub") {
      EXPECT_NE(entry.status.attributes & kAttributeDirectory, 0u);
    } else {
      EXPECT_EQ(entry.name, L"five.bin");
      // Size and hidden attribute come from five.bin in the target folder itself.
      EXPECT_EQ(entry.status.size, 5u);
      EXPECT_NE(entry.status.attributes & kAttributeHidden, 0u);
    }
  }
}

}  // namespace
