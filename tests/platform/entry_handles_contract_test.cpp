/*
 * Contract tests for the platform layer's handle-relative file operations: opening, listing,
 * creating, renaming and deleting entries through a held folder handle instead of by path. Each
 * test builds a small tree in its TestMachine with the fixture's path-based helpers, opens the top
 * folder with OpenTop, then drives the entry functions and checks their Win32 error codes and what
 * path-based queries show afterwards. Several cases rename or replace a name while a handle is
 * held, to show the handle keeps acting on the object it was opened on. Tests skip where the
 * system cannot make junctions, symbolic links or hard links, some cases are left out under Wine,
 * and sim-only tests switch elevation through sim_control.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/security.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace {

using namespace platform;
using vellmora::testing::ReadTestFile;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

// Enough to list a folder, read and change attributes, and delete through one handle; no data
// access. Most tests open both the top folder and its entries with this mask.
constexpr std::uint32_t kEntryAccess =
    kAccessDelete | kFileListDirectory | kFileReadAttributes | kFileWriteAttributes;

// Gives each test its own TestMachine and helpers that take names relative to it, so every path in
// a test is short and relative.
class EntryHandlesContract : public ::testing::Test {
 protected:
  // Every helper resolves names through here, so "top\\x" in a test always means that name inside
  // this test's machine.
  Path In(const std::wstring& name) const { return machine_.In(name); }
  // Uses ASSERT, so the helper returns void; a failed write ends only this helper, and gtest still
  // records the failure against the test.
  void MakeFile(const std::wstring& name, const std::string& content) {
    ASSERT_TRUE(WriteTestFile(In(name), content)) << "cannot write the fixture file";
  }
  // Made by path, not through a handle, so the fixture tree never depends on the functions under
  // test.
  void MakeDirectory(const std::wstring& name) {
    ASSERT_EQ(CreateDirectoryW(In(name)), kErrorSuccess);
  }
  // Anything with attributes counts, so a file, a folder and a junction all exist; only a missing
  // name gives kInvalidFileAttributes.
  bool Exists(const std::wstring& name) {
    return GetFileAttributesW(In(name)) != kInvalidFileAttributes;
  }
  // The top of a walk: opened by path, never through a link.
  UniqueHandle OpenTop(const std::wstring& name) {
    // kFlagBackupSemantics lets a folder be opened as a handle and kFlagOpenReparsePoint opens a
    // junction itself rather than its target. On failure the EXPECT records it and an invalid
    // handle comes back, which callers check with Valid.
    UniqueHandle handle;
    EXPECT_EQ(CreateFileW(In(name), kEntryAccess, kShareAll, kOpenExisting,
                          kFlagBackupSemantics | kFlagOpenReparsePoint, &handle),
              kErrorSuccess);
    return handle;
  }
  // Sorted so a listing compares with an expected list whatever order the system returns entries
  // in.
  static std::vector<std::wstring> Names(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::wstring> names;
    for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // One per test, so no tree outlives the test that made it.
  TestMachine machine_;
};

TEST_F(EntryHandlesContract, EntriesOpenThroughTheirParentWhateverTheirCase) {
  MakeDirectory(L"top");
  MakeFile(L"top\\Name.txt", "hello");
  MakeDirectory(L"top\\Sub");
  UniqueHandle top = OpenTop(L"top");
  ASSERT_TRUE(top.Valid());

  UniqueHandle file;
  // "name.TXT" differs in case from "Name.txt" yet opens it; the status then shows a plain file of
  // 5 bytes, the length of "hello".
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"name.TXT", kEntryAccess, &file), kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(GetFileStatusByHandle(file.Get(), &status), kErrorSuccess);
  EXPECT_EQ(status.attributes & (kAttributeDirectory | kAttributeReparsePoint), 0u);
  EXPECT_EQ(status.size, 5u);

  UniqueHandle sub;
  // Lowercase "sub" reaches the folder made as "Sub", and its status carries the directory bit.
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"sub", kEntryAccess, &sub), kErrorSuccess);
  ASSERT_EQ(GetFileStatusByHandle(sub.Get(), &status), kErrorSuccess);
  EXPECT_NE(status.attributes & kAttributeDirectory, 0u);

  UniqueHandle missing;
  EXPECT_EQ(OpenEntryInDirectory(top.Get(), L"missing.txt", kEntryAccess, &missing),
            kErrorFileNotFound);
  // Only a single name below the directory: nothing above it, nothing deeper.
  for (const wchar_t* name : {L"", L".", L"..", L"Sub\\x", L"..\\top"}) {
    UniqueHandle refused;
    // Each of these is refused outright rather than resolved: empty, the folder itself, its
    // parent, a deeper path and a climb back in. The wide name is narrowed byte by byte only for
    // the failure message.
    EXPECT_EQ(OpenEntryInDirectory(top.Get(), name, kEntryAccess, &refused), kErrorInvalidName)
        << "name \"" << std::string(name, name + std::wcslen(name)) << "\"";
  }
}

TEST_F(EntryHandlesContract, ListingThroughAHandleShowsWhatListingByPathShows) {
  MakeDirectory(L"top");
  MakeFile(L"top\\a.txt", "a");
  MakeFile(L"top\\b.bin", "bbbb");
  MakeDirectory(L"top\\folder");
  // A hidden attribute gives the comparison below a bit beyond the defaults to check.
  ASSERT_EQ(SetFileAttributesW(In(L"top\\b.bin"), kAttributeHidden), kErrorSuccess);
  std::vector<DirectoryEntry> by_path;
  ASSERT_EQ(ListDirectory(In(L"top"), &by_path), kErrorSuccess);

  UniqueHandle top = OpenTop(L"top");
  std::vector<DirectoryEntry> by_handle;
  ASSERT_EQ(ListDirectoryByHandle(top.Get(), &by_handle), kErrorSuccess);
  // Exactly the three names, so no "." or ".." entries come through the handle.
  ASSERT_EQ(Names(by_handle), (std::vector<std::wstring>{L"a.txt", L"b.bin", L"folder"}));
  for (const DirectoryEntry& entry : by_handle) {
    auto same = std::find_if(by_path.begin(), by_path.end(),
                             [&](const DirectoryEntry& other) { return other.name == entry.name; });
    ASSERT_NE(same, by_path.end());
    EXPECT_EQ(entry.status.attributes, same->status.attributes) << "attributes differ";
    EXPECT_EQ(entry.status.size, same->status.size) << "sizes differ";
  }
  // A second listing through the same handle starts again from the beginning.
  ASSERT_EQ(ListDirectoryByHandle(top.Get(), &by_handle), kErrorSuccess);
  // Three, not six: the vector is refilled, not appended to.
  EXPECT_EQ(by_handle.size(), 3u);
}

TEST_F(EntryHandlesContract, DeletionThroughAHandleRefusesReadOnlyAndNonEmptyEntries) {
  MakeDirectory(L"top");
  MakeFile(L"top\\locked.txt", "x");
  MakeFile(L"top\\plain.txt", "y");
  ASSERT_EQ(SetFileAttributesW(In(L"top\\locked.txt"), kAttributeReadOnly), kErrorSuccess);
  UniqueHandle top = OpenTop(L"top");
  {
    UniqueHandle plain;
    ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"plain.txt", kEntryAccess, &plain), kErrorSuccess);
    // A plain file with delete access goes through its handle.
    EXPECT_EQ(DeleteByHandle(plain.Get()), kErrorSuccess);
  }
  EXPECT_FALSE(Exists(L"top\\plain.txt"));
  {
    UniqueHandle locked;
    ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"locked.txt", kEntryAccess, &locked),
              kErrorSuccess);
    // The read-only file is refused, and its folder still holds it, so deleting the folder is
    // refused as not empty.
    EXPECT_EQ(DeleteByHandle(locked.Get()), kErrorAccessDenied);
    EXPECT_EQ(DeleteByHandle(top.Get()), kErrorDirNotEmpty);
    // Setting only the archive bit replaces the attributes rather than adding to them, which drops
    // read-only; the status read back confirms it before the delete is retried.
    ASSERT_EQ(SetFileAttributesByHandle(locked.Get(), kAttributeArchive), kErrorSuccess);
    FileStatus status;
    ASSERT_EQ(GetFileStatusByHandle(locked.Get(), &status), kErrorSuccess);
    EXPECT_EQ(status.attributes & kAttributeReadOnly, 0u);
    EXPECT_EQ(DeleteByHandle(locked.Get()), kErrorSuccess);
  }
  EXPECT_FALSE(Exists(L"top\\locked.txt"));
  // With locked.txt gone the folder is empty; its absence is checked only after its handle is
  // closed.
  EXPECT_EQ(DeleteByHandle(top.Get()), kErrorSuccess);
  top.Reset();
  EXPECT_FALSE(Exists(L"top"));
}

// A file with two names: the count says so, and the read-only one's name goes without the file
// changing under its other name.
TEST_F(EntryHandlesContract, AReadOnlyNameOfAFileWithOtherNamesGoesAloneThroughItsHandle) {
  MakeDirectory(L"top");
  MakeFile(L"kept.txt", "shared");
  ASSERT_EQ(SetFileAttributesW(In(L"kept.txt"), kAttributeReadOnly), kErrorSuccess);
  // kept.txt is read-only before the link is made, so the new name shares that read-only file.
  const Win32Error linked = CreateHardLinkW(In(L"top\\name.txt"), In(L"kept.txt"));
  if (linked == kErrorNotSupported) GTEST_SKIP() << "no hard links on this file system";
  ASSERT_EQ(linked, kErrorSuccess);
  // A second link at a taken name is refused, and a hard link to a folder is refused with access
  // denied.
  EXPECT_EQ(CreateHardLinkW(In(L"top\\name.txt"), In(L"kept.txt")), kErrorAlreadyExists);
  EXPECT_EQ(CreateHardLinkW(In(L"top\\dir"), In(L"top")), kErrorAccessDenied);
  UniqueHandle top = OpenTop(L"top");
  std::uint32_t links = 0;
  ASSERT_EQ(GetLinkCountByHandle(top.Get(), &links), kErrorSuccess);
  EXPECT_EQ(links, 1u) << "a directory counts one";
  UniqueHandle name;
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"name.txt", kEntryAccess, &name), kErrorSuccess);
  ASSERT_EQ(GetLinkCountByHandle(name.Get(), &links), kErrorSuccess);
  EXPECT_EQ(links, 2u);
  // The plain delete refuses the read-only name; DeleteNameIgnoringReadOnly is the path that
  // removes only this name, and a system without it skips.
  EXPECT_EQ(DeleteByHandle(name.Get()), kErrorAccessDenied);
  const Win32Error deleted = DeleteNameIgnoringReadOnly(name.Get());
  if (deleted == kErrorNotSupported) GTEST_SKIP() << "this system cannot ignore read-only";
  ASSERT_EQ(deleted, kErrorSuccess);
  name.Reset();
  EXPECT_FALSE(Exists(L"top\\name.txt"));
  // The file under its other name keeps both its read-only bit and its content.
  EXPECT_NE(GetFileAttributesW(In(L"kept.txt")) & kAttributeReadOnly, 0u);
  std::string content;
  ASSERT_TRUE(ReadTestFile(In(L"kept.txt"), &content));
  EXPECT_EQ(content, "shared");
  // Clears the bit so the file is left deletable once the test ends.
  SetFileAttributesW(In(L"kept.txt"), kAttributeNormal);
}

// Where a read-only name cannot be deleted as it is, its bit is cleared for the deletion and given
// back through the same handle: the file under its other name is reached and ends as it was.
TEST_F(EntryHandlesContract, AHandleSetsTheAttributesOfTheFileWhoseNameItDeleted) {
  MakeDirectory(L"top");
  MakeFile(L"kept.txt", "shared");
  const Win32Error linked = CreateHardLinkW(In(L"top\\name.txt"), In(L"kept.txt"));
  if (linked == kErrorNotSupported) GTEST_SKIP() << "no hard links on this file system";
  ASSERT_EQ(linked, kErrorSuccess);
  UniqueHandle top = OpenTop(L"top");
  UniqueHandle name;
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"name.txt", kEntryAccess, &name), kErrorSuccess);
  // The name is not read-only, so this delete succeeds; the attributes are then set through the
  // same handle after its name is gone.
  ASSERT_EQ(DeleteByHandle(name.Get()), kErrorSuccess);
  EXPECT_EQ(SetFileAttributesByHandle(name.Get(), kAttributeReadOnly), kErrorSuccess);
  name.Reset();
  EXPECT_FALSE(Exists(L"top\\name.txt"));
  // The read-only bit shows up on kept.txt, so the handle still reached the file through its
  // remaining name.
  EXPECT_NE(GetFileAttributesW(In(L"kept.txt")) & kAttributeReadOnly, 0u);
  SetFileAttributesW(In(L"kept.txt"), kAttributeNormal);
}

TEST_F(EntryHandlesContract, AHandleActsOnItsEntryAfterAnotherTakesItsName) {
  if (vellmora::testing::RunningUnderWine()) {
    // Wine deletes by the name the handle was opened with, not the file object it refers to.
    GTEST_SKIP() << "Wine does not follow a renamed entry with its handle";
  }
  MakeDirectory(L"top");
  MakeDirectory(L"top\\victim");
  UniqueHandle top = OpenTop(L"top");
  UniqueHandle victim;
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"victim", kEntryAccess, &victim), kErrorSuccess);
  // The opened folder moves to "moved" and a new folder with a file takes the name "victim".
  ASSERT_EQ(MoveFileExW(In(L"top\\victim"), In(L"top\\moved"), 0), kErrorSuccess);
  MakeDirectory(L"top\\victim");
  MakeFile(L"top\\victim\\newcomer.txt", "not yours");

  // The handle deletes the empty folder it was opened on, now "moved", and leaves the newcomer
  // under the old name untouched.
  EXPECT_EQ(DeleteByHandle(victim.Get()), kErrorSuccess);
  victim.Reset();
  EXPECT_FALSE(Exists(L"top\\moved")) << "the entry the handle was opened on goes";
  std::string content;
  EXPECT_TRUE(ReadTestFile(In(L"top\\victim\\newcomer.txt"), &content));
  EXPECT_EQ(content, "not yours");
}

// The folder a handle was opened through is only the way in: the entry is still deleted once that
// folder's handle is closed, or when the folder was renamed while its handle was open (nothing
// below a folder may be open while it is renamed, so the entry is opened after).
TEST_F(EntryHandlesContract, AnEntryIsDeletedThroughItsHandleWhateverBecameOfItsFolder) {
  // folder is made fresh each case; close_folder closes its handle before the entry is used;
  // rename_to, when set, renames the folder before the entry is opened.
  struct Case {
    const wchar_t* folder;
    bool close_folder;
    const wchar_t* rename_to;
  };
  const Case cases[] = {
      {L"closed", true, nullptr},
      {L"renamed", false, L"renamed-now"},
  };
  for (const Case& c : cases) {
    const std::wstring folder = c.folder;
    SCOPED_TRACE(folder);
    if (c.rename_to && vellmora::testing::RunningUnderWine()) {
      continue;  // Wine does not follow a renamed folder with its handle
    }
    MakeDirectory(folder);
    MakeFile(folder + L"\\gone.txt", "gone");
    MakeFile(folder + L"\\kept.txt", "kept");
    UniqueHandle top = OpenTop(folder);
    // Where the folder's files are found after the case: the new name for the rename case, else
    // the original.
    const std::wstring now = c.rename_to ? std::wstring(c.rename_to) : folder;
    if (c.rename_to) {
      ASSERT_EQ(MoveFileExW(In(folder), In(now), 0), kErrorSuccess);
    }
    UniqueHandle entry;
    ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"gone.txt", kEntryAccess, &entry), kErrorSuccess);
    // The entry handle alone must carry the rest of the case once the folder handle is closed.
    if (c.close_folder) top.Reset();

    FileStatus status;
    ASSERT_EQ(GetFileStatusByHandle(entry.Get(), &status), kErrorSuccess);
    // 4 bytes, the length of "gone", so the handle still refers to that file.
    EXPECT_EQ(status.size, 4u);
    EXPECT_EQ(DeleteByHandle(entry.Get()), kErrorSuccess);
    entry.Reset();
    EXPECT_FALSE(Exists(now + L"\\gone.txt"));
    std::string content;
    EXPECT_TRUE(ReadTestFile(In(now + L"\\kept.txt"), &content));
    EXPECT_EQ(content, "kept");
  }
}

TEST_F(EntryHandlesContract, AJunctionOpenedThroughItsParentIsTheJunctionItself) {
  MakeDirectory(L"target");
  MakeFile(L"target\\kept.txt", "kept");
  MakeDirectory(L"top");
  // Junction creation failure skips the test and shows the error number in the message.
  const Win32Error created = CreateJunction(In(L"top\\junction"), In(L"target"));
  if (created != kErrorSuccess) {
    GTEST_SKIP() << "this system cannot create junctions (error " << created << ")";
  }
  UniqueHandle top = OpenTop(L"top");
  UniqueHandle junction;
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"junction", kEntryAccess, &junction),
            kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(GetFileStatusByHandle(junction.Get(), &status), kErrorSuccess);
  EXPECT_NE(status.attributes & kAttributeReparsePoint, 0u);
  // The mount-point tag marks a junction, so the opened handle is the link, not its target folder.
  EXPECT_EQ(status.reparse_tag, kReparseTagMountPoint);
  // Hidden is set on the junction and must not appear on the target.
  ASSERT_EQ(SetFileAttributesByHandle(junction.Get(), kAttributeHidden), kErrorSuccess);
  EXPECT_EQ(GetFileAttributesW(In(L"target")) & kAttributeHidden, 0u)
      << "attributes change on the junction, never its target";
  // Deleting the junction leaves the target and its file as they were.
  EXPECT_EQ(DeleteByHandle(junction.Get()), kErrorSuccess);
  junction.Reset();
  EXPECT_FALSE(Exists(L"top\\junction"));
  std::string content;
  EXPECT_TRUE(ReadTestFile(In(L"target\\kept.txt"), &content));
  EXPECT_EQ(content, "kept");
}

// Writes content through a handle that may write.
void WriteThrough(RawHandle file, const std::string& content) {
  std::uint32_t written = 0;
  ASSERT_EQ(WriteFile(file, content.data(), static_cast<std::uint32_t>(content.size()), &written),
            kErrorSuccess);
  ASSERT_EQ(written, content.size());
}

// Write access for data, delete access so a file made with it can later be renamed through its
// handle, and attribute reads for status.
constexpr std::uint32_t kNewFileAccess = kGenericWrite | kAccessDelete | kFileReadAttributes;

// A taken name says so as CreateFileW and CreateDirectoryW do, whatever has it, and nothing is
// made or reached there.
TEST_F(EntryHandlesContract, ANewEntryIsMadeOnlyWhereNothingHasTheName) {
  MakeDirectory(L"top");
  MakeDirectory(L"elsewhere");
  MakeFile(L"elsewhere\\target.txt", "theirs");
  MakeFile(L"top\\Taken.txt", "taken");
  MakeDirectory(L"top\\folder");
  // Symbolic links may need rights the process lacks; link.txt joins the checks below only when it
  // was made.
  const bool symlinked =
      CreateSymbolicLinkW(In(L"top\\link.txt"), In(L"elsewhere\\target.txt"), false) ==
      kErrorSuccess;
  UniqueHandle top = OpenTop(L"top");

  UniqueHandle file;
  ASSERT_EQ(CreateFileInDirectory(top.Get(), L"new.txt", kNewFileAccess, kShareRead, kCreateNew,
                                  kAttributeArchive, &file),
            kErrorSuccess);
  WriteThrough(file.Get(), "fresh");
  file.Reset();
  UniqueHandle folder;
  ASSERT_EQ(CreateDirectoryInDirectory(top.Get(), L"made", kGenericRead, kShareRead, &folder),
            kErrorSuccess);
  folder.Reset();

  // A case variant of an existing file, an existing folder, a folder made above under another
  // case, and the file made above.
  std::vector<const wchar_t*> taken = {L"taken.TXT", L"folder", L"MADE", L"new.txt"};
  if (symlinked) taken.push_back(L"link.txt");
  for (const wchar_t* name : taken) {
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    UniqueHandle refused;
    EXPECT_EQ(CreateFileInDirectory(top.Get(), name, kNewFileAccess, kShareRead, kCreateNew,
                                    kAttributeArchive, &refused),
              kErrorFileExists);
    EXPECT_FALSE(refused.Valid());
    EXPECT_EQ(CreateDirectoryInDirectory(top.Get(), name, kGenericRead, kShareRead, &refused),
              kErrorAlreadyExists);
    EXPECT_FALSE(refused.Valid());
  }
  std::string content;
  ASSERT_TRUE(ReadTestFile(In(L"elsewhere\\target.txt"), &content));
  // The link target still holds its content, so the link at the name was never written through.
  EXPECT_EQ(content, "theirs") << "nothing reached through the link";
  ASSERT_TRUE(ReadTestFile(In(L"top\\Taken.txt"), &content));
  EXPECT_EQ(content, "taken");
  ASSERT_TRUE(ReadTestFile(In(L"top\\new.txt"), &content));
  EXPECT_EQ(content, "fresh");
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(ListDirectory(In(L"top\\made"), &entries), kErrorSuccess);
  // Both folders are empty, so no taken name had anything made inside it.
  EXPECT_TRUE(entries.empty());
  ASSERT_EQ(ListDirectory(In(L"top\\folder"), &entries), kErrorSuccess);
  EXPECT_TRUE(entries.empty());
}

// A folder made without delete sharing stays where it was made while its handle is open: nobody
// can open it to rename or remove it, by path or through its parent.
TEST_F(EntryHandlesContract, ANewDirectoryIsSharedAsAsked) {
  MakeDirectory(L"top");
  UniqueHandle top = OpenTop(L"top");
  UniqueHandle held;
  // Read and write sharing but not delete, so nobody may open Held for delete while this handle is
  // open.
  ASSERT_EQ(CreateDirectoryInDirectory(top.Get(), L"Held", kGenericRead, kShareRead | kShareWrite,
                                       &held),
            kErrorSuccess);
  UniqueHandle shared;
  ASSERT_EQ(CreateDirectoryInDirectory(top.Get(), L"Shared", kGenericRead, kShareAll, &shared),
            kErrorSuccess);

  UniqueHandle mover;
  // Both the handle-relative open for delete and the rename by path meet a sharing violation and
  // leave Held in place.
  EXPECT_EQ(OpenEntryInDirectory(top.Get(), L"Held", kAccessDelete, &mover),
            kErrorSharingViolation);
  EXPECT_EQ(MoveFileExW(In(L"top\\Held"), In(L"top\\Moved"), 0), kErrorSharingViolation);
  EXPECT_TRUE(Exists(L"top\\Held"));
  // Read access is still shared, so a plain open succeeds.
  EXPECT_EQ(OpenEntryInDirectory(top.Get(), L"Held", kGenericRead, &mover), kErrorSuccess);
  mover.Reset();

  // Shared allows delete sharing, so it opens for delete and renames through its handle.
  ASSERT_EQ(OpenEntryInDirectory(top.Get(), L"Shared", kAccessDelete, &mover), kErrorSuccess);
  EXPECT_EQ(RenameEntryByHandle(mover.Get(), top.Get(), L"Renamed", false), kErrorSuccess);
  EXPECT_TRUE(Exists(L"top\\Renamed"));
}

#if VELLMORA_PLATFORM_SIM
// A token that is not elevated owns what it makes, through a held folder as by path; the owner
// is what lets that user's own cleanup, and the tripwire, tell its entries apart.
TEST_F(EntryHandlesContract, WhatATokenThatIsNotElevatedMakesThroughItsFolderIsItsOwn) {
  MakeDirectory(L"top");
  UniqueHandle top = OpenTop(L"top");
  // Elevation drops after the folder is opened, so only the creations below run as the token that
  // is not elevated.
  sim::SetElevated(false);
  UniqueHandle made;
  ASSERT_EQ(CreateFileInDirectory(top.Get(), L"new.txt", kGenericWrite, 0, kCreateNew,
                                  kAttributeNormal, &made),
            kErrorSuccess);
  made.Reset();
  ASSERT_EQ(CreateDirectoryInDirectory(top.Get(), L"made", kGenericRead, kShareAll, &made),
            kErrorSuccess);
  made.Reset();
  for (const wchar_t* name : {L"top\\new.txt", L"top\\made"}) {
    SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
    UniqueHandle entry;
    // Opened by path with only read-control access, enough to read the owner.
    ASSERT_EQ(CreateFileW(In(name), kAccessReadControl, kShareAll, kOpenExisting,
                          kFlagBackupSemantics, &entry),
              kErrorSuccess);
    std::wstring owner;
    ASSERT_EQ(GetOwnerSid(entry.Get(), &owner), kErrorSuccess);
    // Each new entry is owned by the sim machine's user SID, both the file and the folder.
    EXPECT_EQ(owner, sim::MachineUserSid());
  }
}
#endif

TEST_F(EntryHandlesContract, AnOpenFileIsRenamedIntoItsFolderReplacingOnlyTheNameThere) {
  MakeDirectory(L"top");
  MakeFile(L"kept.txt", "other name");
  MakeFile(L"top\\final.txt", "old");
  MakeDirectory(L"top\\folder");
  // The result is kept: the hard-link case below runs only where the link was made.
  const Win32Error linked = CreateHardLinkW(In(L"top\\linked.txt"), In(L"kept.txt"));
  UniqueHandle top = OpenTop(L"top");
  // Writes only through a valid handle, so a failed create is reported once instead of failing
  // again in WriteThrough.
  auto make_new = [&](const std::wstring& name, const std::string& content) {
    UniqueHandle file;
    EXPECT_EQ(CreateFileInDirectory(top.Get(), name.c_str(), kNewFileAccess, kShareRead,
                                    kCreateNew, kAttributeArchive, &file),
              kErrorSuccess);
    if (file.Valid()) WriteThrough(file.Get(), content);
    return file;
  };
  // A missing file reads as "<missing>", so a comparison fails with a readable value rather than
  // stopping the test.
  auto read = [&](const std::wstring& name) {
    std::string content;
    return ReadTestFile(In(name), &content) ? content : std::string("<missing>");
  };

  UniqueHandle file = make_new(L"new.tmp", "new");
  // Without replace the taken name is refused, and with replace a folder at the name still is;
  // final.txt keeps "old" after both.
  EXPECT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"final.txt", false), kErrorAlreadyExists);
  EXPECT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"folder", true), kErrorAccessDenied);
  EXPECT_EQ(read(L"top\\final.txt"), "old");
  // With replace the file takes final.txt and its temporary name goes.
  ASSERT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"final.txt", true), kErrorSuccess);
  file.Reset();
  EXPECT_EQ(read(L"top\\final.txt"), "new");
  EXPECT_FALSE(Exists(L"top\\new.tmp"));

  if (linked == kErrorSuccess) {
    file = make_new(L"second.tmp", "replaced");
    // Replacing linked.txt swaps only that name; kept.txt, the file's other name, keeps "other
    // name".
    ASSERT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"linked.txt", true), kErrorSuccess);
    file.Reset();
    EXPECT_EQ(read(L"top\\linked.txt"), "replaced");
    EXPECT_EQ(read(L"kept.txt"), "other name") << "the file's other name keeps its content";
  }
  if (CreateSymbolicLinkW(In(L"top\\symlink.txt"), In(L"kept.txt"), false) == kErrorSuccess) {
    file = make_new(L"third.tmp", "over the link");
    ASSERT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"symlink.txt", true), kErrorSuccess);
    file.Reset();
    // The name now holds a plain file without the reparse bit, and the link's target keeps its
    // content.
    EXPECT_EQ(GetFileAttributesW(In(L"top\\symlink.txt")) & kAttributeReparsePoint, 0u);
    EXPECT_EQ(read(L"top\\symlink.txt"), "over the link");
    EXPECT_EQ(read(L"kept.txt"), "other name") << "the link itself is replaced, not its target";
  }
  // Under Wine the read-only case below is left out.
  if (vellmora::testing::RunningUnderWine()) return;  // Wine replaces read-only files
  ASSERT_EQ(SetFileAttributesW(In(L"top\\final.txt"), kAttributeReadOnly), kErrorSuccess);
  file = make_new(L"fourth.tmp", "refused");
  // A read-only file at the name is refused even with replace, and keeps "new".
  EXPECT_EQ(RenameEntryByHandle(file.Get(), top.Get(), L"final.txt", true), kErrorAccessDenied);
  EXPECT_EQ(read(L"top\\final.txt"), "new");
  SetFileAttributesW(In(L"top\\final.txt"), kAttributeNormal);
}

TEST_F(EntryHandlesContract, AFileIsCreatedThroughItsFolderAsTheDispositionSays) {
  MakeDirectory(L"top");
  MakeFile(L"top\\Old.txt", "old content");
  UniqueHandle top = OpenTop(L"top");
  ASSERT_TRUE(top.Valid());
  // One disposition each: the expected result, and content_after is what the name holds
  // afterwards, with nullptr meaning the file must not exist.
  struct Case {
    const wchar_t* name;
    std::uint32_t disposition;
    Win32Error result;
    const char* content_after;  // after "new" is written through the handle; nullptr: missing
  };
  // kCreateNew on "old.TXT" collides with "Old.txt" case-insensitively and leaves its 11 bytes
  // alone; kCreateAlways on "Old.txt" truncates, so only the 3 bytes "new" remain; kOpenExisting
  // on a missing name creates nothing.
  const Case cases[] = {
      {L"fresh.txt", kCreateNew, kErrorSuccess, "new"},
      {L"old.TXT", kCreateNew, kErrorFileExists, "old content"},
      {L"Old.txt", kCreateAlways, kErrorSuccess, "new"},
      {L"missing.txt", kOpenExisting, kErrorFileNotFound, nullptr},
      {L"always.txt", kOpenAlways, kErrorSuccess, "new"},
  };
  for (const Case& c : cases) {
    const std::wstring name = c.name;
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    UniqueHandle file;
    ASSERT_EQ(CreateFileInDirectory(top.Get(), c.name, kGenericWrite, kShareRead, c.disposition,
                                    kAttributeNormal, &file),
              c.result);
    if (c.result == kErrorSuccess) {
      std::uint32_t written = 0;
      ASSERT_EQ(WriteFile(file.Get(), "new", 3, &written), kErrorSuccess);
      file.Reset();
    }
    std::string content;
    // ReadTestFile must succeed exactly when content is expected, so a file made despite a failure
    // also fails here.
    EXPECT_EQ(ReadTestFile(In(L"top\\" + name), &content), c.content_after != nullptr);
    if (c.content_after) {
      EXPECT_EQ(content, c.content_after);
    }
  }
  // The same names refused for opening are refused for creating, even with kCreateAlways.
  for (const wchar_t* name : {L"", L".", L"..", L"Sub\\x", L"..\\escape.txt"}) {
    UniqueHandle refused;
    EXPECT_EQ(CreateFileInDirectory(top.Get(), name, kGenericWrite, 0, kCreateAlways,
                                    kAttributeNormal, &refused),
              kErrorInvalidName);
  }
  // "..\\escape.txt" would land one level above top, in the machine's root; nothing appeared
  // there.
  EXPECT_FALSE(Exists(L"escape.txt"));
}

// What another user plants at the name leads nowhere: the file it points at keeps its content.
TEST_F(EntryHandlesContract, ALinkOrFolderAtTheNameIsRefusedAndItsTargetKeptAsItWas) {
  MakeDirectory(L"target");
  MakeFile(L"target\\victim.txt", "victim");
  MakeDirectory(L"top");
  MakeDirectory(L"top\\folder");
  // Links are tried only off Wine, and only when both the junction and the symbolic link can be
  // made.
  const bool links = !vellmora::testing::RunningUnderWine() &&
                     CreateJunction(In(L"top\\junction"), In(L"target")) == kErrorSuccess &&
                     CreateSymbolicLinkW(In(L"top\\link.txt"), In(L"target\\victim.txt"),
                                         false) == kErrorSuccess;
  UniqueHandle top = OpenTop(L"top");
  std::vector<const wchar_t*> names = {L"folder"};
  if (links) names.insert(names.end(), {L"junction", L"link.txt"});
  for (const wchar_t* name : names) {
    // The three dispositions that accept an existing name all meet access denied on a folder,
    // junction or link, and hand back no handle.
    for (std::uint32_t disposition : {kCreateAlways, kOpenAlways, kOpenExisting}) {
      UniqueHandle file;
      EXPECT_EQ(CreateFileInDirectory(top.Get(), name, kGenericWrite, 0, disposition,
                                      kAttributeNormal, &file),
                kErrorAccessDenied)
          << "disposition " << disposition;
      EXPECT_FALSE(file.Valid());
    }
  }
  std::string content;
  EXPECT_TRUE(ReadTestFile(In(L"target\\victim.txt"), &content));
  EXPECT_EQ(content, "victim");
  // The skip comes after the checks, so the folder case still counts where no links could be made.
  if (!links) GTEST_SKIP() << "this system cannot create links: only a folder at the name was tried";
}

TEST_F(EntryHandlesContract, ADirectoryIsCreatedThroughItsFolderOnlyWhereNothingIs) {
  MakeDirectory(L"target");
  MakeDirectory(L"top");
  MakeDirectory(L"top\\Taken");
  MakeFile(L"top\\file.txt", "file");
  const bool junction = CreateJunction(In(L"top\\junction"), In(L"target")) == kErrorSuccess;
  UniqueHandle top = OpenTop(L"top");
  UniqueHandle made;
  // Made with kEntryAccess, so the new folder can itself serve as the parent of further entries.
  ASSERT_EQ(CreateDirectoryInDirectory(top.Get(), L"Fresh", kEntryAccess, kShareAll, &made),
            kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(GetFileStatusByHandle(made.Get(), &status), kErrorSuccess);
  // A plain folder: the directory bit without the reparse bit.
  EXPECT_EQ(status.attributes & (kAttributeDirectory | kAttributeReparsePoint), kAttributeDirectory);
  UniqueHandle inside;
  // The handle just returned works as a parent right away.
  EXPECT_EQ(CreateFileInDirectory(made.Get(), L"in.txt", kGenericWrite, 0, kCreateNew,
                                  kAttributeNormal, &inside),
            kErrorSuccess);
  inside.Reset();
  EXPECT_TRUE(Exists(L"top\\Fresh\\in.txt"));
  // "taken" meets "Taken" by case, "file.txt" is a file, and a junction is taken too; each is
  // refused with kErrorAlreadyExists.
  std::vector<const wchar_t*> taken = {L"taken", L"file.txt"};
  if (junction) taken.push_back(L"junction");
  for (const wchar_t* name : taken) {
    UniqueHandle refused;
    EXPECT_EQ(CreateDirectoryInDirectory(top.Get(), name, kEntryAccess, kShareAll, &refused),
              kErrorAlreadyExists);
    EXPECT_FALSE(refused.Valid());
  }
  UniqueHandle outside;
  EXPECT_EQ(CreateDirectoryInDirectory(top.Get(), L"..", kEntryAccess, kShareAll, &outside),
            kErrorInvalidName);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(ListDirectory(In(L"target"), &entries), kErrorSuccess);
  // The junction's target is still empty, so nothing was made through it.
  EXPECT_TRUE(entries.empty()) << "nothing made through the junction";
}

TEST_F(EntryHandlesContract, AnEntryIsRenamedIntoAHeldFolderNeverReplacingAnything) {
  MakeDirectory(L"from");
  MakeDirectory(L"from\\tree");
  MakeFile(L"from\\tree\\inside.txt", "inside");
  MakeFile(L"from\\second.txt", "second");
  MakeDirectory(L"to");
  MakeFile(L"to\\Taken.txt", "taken");
  UniqueHandle from = OpenTop(L"from");
  UniqueHandle to = OpenTop(L"to");
  UniqueHandle tree;
  ASSERT_EQ(OpenEntryInDirectory(from.Get(), L"tree", kEntryAccess, &tree), kErrorSuccess);
  // A folder with its contents moves into the other held folder under a new name.
  ASSERT_EQ(RenameEntryIntoDirectory(tree.Get(), to.Get(), L"Moved"), kErrorSuccess);
  EXPECT_FALSE(Exists(L"from\\tree"));
  std::string content;
  EXPECT_TRUE(ReadTestFile(In(L"to\\Moved\\inside.txt"), &content));
  EXPECT_EQ(content, "inside");

  UniqueHandle second;
  ASSERT_EQ(OpenEntryInDirectory(from.Get(), L"second.txt", kEntryAccess, &second), kErrorSuccess);
  // "taken.TXT" meets "Taken.txt" by case and is refused rather than replaced; Taken.txt keeps its
  // content.
  EXPECT_EQ(RenameEntryIntoDirectory(second.Get(), to.Get(), L"taken.TXT"), kErrorAlreadyExists);
  EXPECT_TRUE(ReadTestFile(In(L"to\\Taken.txt"), &content));
  EXPECT_EQ(content, "taken");
  // A name that climbs out is refused, and second.txt stays where it was.
  EXPECT_EQ(RenameEntryIntoDirectory(second.Get(), to.Get(), L"..\\out.txt"), kErrorInvalidName);
  EXPECT_TRUE(Exists(L"from\\second.txt"));
}

// The held folder is renamed away and a junction takes its name: the rename still lands in the
// folder that was held, never in the junction's target.
TEST_F(EntryHandlesContract, ARenameIntoAHeldFolderIgnoresWhatNowHasItsName) {
  MakeDirectory(L"target");
  MakeDirectory(L"to");
  MakeFile(L"entry.txt", "entry");
  // Opened with kShareAll, which includes delete sharing, so the folder can still be renamed while
  // held.
  UniqueHandle to = OpenTop(L"to");
  ASSERT_EQ(MoveFileExW(In(L"to"), In(L"to.moved"), 0), kErrorSuccess);
  // The old name now leads to target through a junction.
  if (CreateJunction(In(L"to"), In(L"target")) != kErrorSuccess) {
    GTEST_SKIP() << "this system cannot create junctions";
  }
  UniqueHandle entry;
  // Opened by path with kFlagOpenReparsePoint; a file needs no backup semantics.
  ASSERT_EQ(CreateFileW(In(L"entry.txt"), kEntryAccess, kShareAll, kOpenExisting,
                        kFlagOpenReparsePoint, &entry),
            kErrorSuccess);
  // The entry lands in the held folder, now named to.moved, and target stays empty.
  ASSERT_EQ(RenameEntryIntoDirectory(entry.Get(), to.Get(), L"entry.txt"), kErrorSuccess);
  EXPECT_TRUE(Exists(L"to.moved\\entry.txt"));
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(ListDirectory(In(L"target"), &entries), kErrorSuccess);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
