/*
 * Checks the file-system behaviour the platform wrappers must show, run inside a sandbox directory
 * that a TestMachine provides. It covers error codes for missing names, create dispositions, file
 * pointers, mapping, sharing and access checks, read-only rules, copy, move and replace, listings,
 * identities, junctions and symbolic links. The fixture turns sandbox-relative names into full
 * paths through In and wraps the common calls, so each test reads as a sequence of expected
 * results. Where a real system such as Wine behaves otherwise, a test skips rather than fails.
 * Several skips are guarded by TestMachine::IsSimulated, so a simulated machine must still meet
 * the full expectation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

namespace {

using namespace platform;
using vellmora::testing::ReadTestFile;
using vellmora::testing::TestMachine;
using vellmora::testing::WriteTestFile;

// Error codes by which a system says it cannot make a kind of link at all.
bool LinkCreationUnsupported(Win32Error error) {
  // Any of these codes means the system refuses this kind of link outright, and the link tests
  // skip on them. Any other failure falls through to the test's ASSERT on kErrorSuccess and fails
  // it.
  return error == kErrorNotSupported || error == 1 /* ERROR_INVALID_FUNCTION */ ||
         error == 120 /* ERROR_CALL_NOT_IMPLEMENTED */ || error == kErrorPrivilegeNotHeld ||
         error == kErrorNotAReparsePoint;
}

// gtest builds a new fixture, and so a new machine_, for every test. All helpers address names
// relative to machine_'s sandbox.
class FilesContract : public ::testing::Test {
 protected:
  Path In(const std::wstring& name) const { return machine_.In(name); }

  // An ASSERT inside a void helper returns only from the helper, so the calling test keeps running
  // after a failed write.
  void MakeFile(const std::wstring& name, const std::string& content) {
    ASSERT_TRUE(WriteTestFile(In(name), content)) << "cannot write the fixture file";
  }
  void MakeDirectory(const std::wstring& name) {
    ASSERT_EQ(CreateDirectoryW(In(name)), kErrorSuccess);
  }
  // On a failed read the EXPECT records the failure, and the string is returned as ReadTestFile
  // left it.
  std::string Content(const std::wstring& name) {
    std::string content;
    EXPECT_TRUE(ReadTestFile(In(name), &content)) << "cannot read the file back";
    return content;
  }
  // Any result other than kInvalidFileAttributes counts as existing, whether the entry is a file,
  // a directory or a link.
  bool Exists(const std::wstring& name) {
    return GetFileAttributesW(In(name)) != kInvalidFileAttributes;
  }
  // kAttributeNormal is always OR-ed in, so flags only adds extras such as backup semantics,
  // delete-on-close or open-reparse-point.
  Win32Error Open(const std::wstring& name, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, UniqueHandle* handle, std::uint32_t flags = 0) {
    return CreateFileW(In(name), access, share, disposition, kAttributeNormal | flags, handle);
  }
  // An empty name lists the sandbox itself rather than In(L"").
  std::vector<DirectoryEntry> List(const std::wstring& name) {
    std::vector<DirectoryEntry> entries;
    EXPECT_EQ(ListDirectory(name.empty() ? machine_.Sandbox() : In(name), &entries),
              kErrorSuccess);
    return entries;
  }
  // Returns a pointer into entries, valid only while that vector lives, or nullptr when no entry
  // has exactly this name (compared case-sensitively).
  static const DirectoryEntry* Find(const std::vector<DirectoryEntry>& entries,
                                    const std::wstring& name) {
    for (const DirectoryEntry& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }

  TestMachine machine_;
};

TEST_F(FilesContract, FilesAndDirectoriesReportTheirKindAndSize) {
  MakeFile(L"file.txt", "hello");
  MakeDirectory(L"folder");

  FileStatus file;
  ASSERT_EQ(GetFileStatus(In(L"file.txt"), &file), kErrorSuccess);
  // A plain file has neither the directory bit nor the reparse bit, and it has no reparse tag.
  EXPECT_EQ(file.attributes & (kAttributeDirectory | kAttributeReparsePoint), 0u);
  EXPECT_EQ(file.reparse_tag, 0u);
  // "hello" is 5 bytes, so size counts the bytes written.
  EXPECT_EQ(file.size, 5u);
  // GetFileStatus must agree bit for bit with GetFileAttributesW.
  EXPECT_EQ(GetFileAttributesW(In(L"file.txt")), file.attributes);

  FileStatus folder;
  ASSERT_EQ(GetFileStatus(In(L"folder"), &folder), kErrorSuccess);
  EXPECT_NE(folder.attributes & kAttributeDirectory, 0u);
  EXPECT_EQ(folder.attributes & kAttributeReparsePoint, 0u);
  // A directory reports size 0.
  EXPECT_EQ(folder.size, 0u);
  // A trailing separator names the same directory.
  EXPECT_EQ(GetFileAttributesW(In(L"folder\\")), folder.attributes);
}

TEST_F(FilesContract, NamesAreFoundWhateverTheirCaseAndKeepTheCaseTheyWereCreatedWith) {
  MakeFile(L"MixedCase.txt", "x");
  EXPECT_NE(GetFileAttributesW(In(L"mixedcase.TXT")), kInvalidFileAttributes);
  // The differently cased name collides with the existing file, so CreateDirectoryW reports
  // kErrorAlreadyExists instead of making a second entry.
  EXPECT_EQ(CreateDirectoryW(In(L"MIXEDCASE.txt")), kErrorAlreadyExists);
  std::vector<DirectoryEntry> entries = List(L"");
  // There is exactly one entry, spelled as it was created rather than as it was last looked up.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, L"MixedCase.txt");
}

TEST_F(FilesContract, MissingEntriesAndMissingParentsHaveDistinctErrors) {
  MakeDirectory(L"present");
  Win32Error error = kErrorSuccess;
  // A missing last component gives kErrorFileNotFound. A missing intermediate directory gives
  // kErrorPathNotFound. Every call below keeps the same split.
  EXPECT_EQ(GetFileAttributesW(In(L"present\\missing"), &error), kInvalidFileAttributes);
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributesW(In(L"absent\\missing"), &error), kInvalidFileAttributes);
  EXPECT_EQ(error, kErrorPathNotFound);

  FileStatus status;
  EXPECT_EQ(GetFileStatus(In(L"present\\missing"), &status), kErrorFileNotFound);
  EXPECT_EQ(GetFileStatus(In(L"absent\\missing"), &status), kErrorPathNotFound);
  UniqueHandle file;
  EXPECT_EQ(Open(L"present\\missing", kGenericRead, kShareAll, kOpenExisting, &file),
            kErrorFileNotFound);
  // Even a disposition that would create the file reports kErrorPathNotFound when the parent is
  // missing.
  EXPECT_EQ(Open(L"absent\\missing", kGenericWrite, kShareAll, kCreateAlways, &file),
            kErrorPathNotFound);
  EXPECT_EQ(CreateDirectoryW(In(L"absent\\child")), kErrorPathNotFound);
  EXPECT_EQ(DeleteFileW(In(L"present\\missing")), kErrorFileNotFound);
  EXPECT_EQ(RemoveDirectoryW(In(L"present\\missing")), kErrorFileNotFound);
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(ListDirectory(In(L"absent"), &entries), kErrorPathNotFound);
}

TEST_F(FilesContract, CreateDispositionsDecideBetweenNewAndExistingFiles) {
  struct Case {
    const char* label;
    bool exists;
    std::uint32_t disposition;
    Win32Error error;
    const char* content_after;  // nullptr: no file afterwards
  } cases[] = {
      {"create new, missing", false, kCreateNew, kErrorSuccess, ""},
      {"create new, existing", true, kCreateNew, kErrorFileExists, "old"},
      {"create always, missing", false, kCreateAlways, kErrorSuccess, ""},
      {"create always, existing", true, kCreateAlways, kErrorSuccess, ""},
      {"open existing, missing", false, kOpenExisting, kErrorFileNotFound, nullptr},
      {"open existing, existing", true, kOpenExisting, kErrorSuccess, "old"},
      {"open always, missing", false, kOpenAlways, kErrorSuccess, ""},
      {"open always, existing", true, kOpenAlways, kErrorSuccess, "old"},
      {"truncate existing, missing", false, kTruncateExisting, kErrorFileNotFound, nullptr},
      {"truncate existing, existing", true, kTruncateExisting, kErrorSuccess, ""},
  };
  // Each case uses its own name, disposition0 through disposition9, so a file left by one case
  // never changes the next.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring name = L"disposition" + std::to_wstring(index++);
    // Existing cases start with content "old". An expected content of "" therefore means the file
    // was truncated or newly created.
    if (c.exists) MakeFile(name, "old");
    UniqueHandle file;
    EXPECT_EQ(Open(name, kGenericRead | kGenericWrite, kShareAll, c.disposition, &file), c.error);
    // A handle is valid exactly when the open succeeded.
    EXPECT_EQ(file.Valid(), c.error == kErrorSuccess);
    // The handle is closed before the content is read back.
    file.Reset();
    if (c.content_after) {
      EXPECT_EQ(Content(name), c.content_after);
    } else {
      EXPECT_FALSE(Exists(name));
    }
  }
}

TEST_F(FilesContract, WritesGoToTheFilePointerAndAppendAccessWritesAtTheEnd) {
  MakeFile(L"log.txt", "abc");
  UniqueHandle append;
  // This handle has kFileAppendData without generic write, so every write through it goes to the
  // current end of the file.
  ASSERT_EQ(Open(L"log.txt", kFileAppendData, kShareAll, kOpenExisting, &append), kErrorSuccess);
  std::uint32_t written = 0;
  ASSERT_EQ(WriteFile(append.Get(), "def", 3, &written), kErrorSuccess);
  EXPECT_EQ(written, 3u);

  UniqueHandle plain;
  ASSERT_EQ(Open(L"log.txt", kGenericWrite, kShareAll, kOpenExisting, &plain), kErrorSuccess);
  // The plain handle's pointer starts at 0, so "X" overwrites the first byte: "abcdef" becomes
  // "Xbcdef".
  ASSERT_EQ(WriteFile(plain.Get(), "X", 1, &written), kErrorSuccess);
  // Another append handle still lands behind everything written so far.
  ASSERT_EQ(WriteFile(append.Get(), "ghi", 3, &written), kErrorSuccess);
  append.Reset();
  plain.Reset();
  // "abc", then "def" appended, then "X" over the "a", then "ghi" appended gives "Xbcdefghi".
  EXPECT_EQ(Content(L"log.txt"), "Xbcdefghi");
}

TEST_F(FilesContract, ReadsEndWithZeroBytesAndHandlesOnlyDoWhatTheyWereOpenedFor) {
  MakeFile(L"data.bin", "0123456789");
  UniqueHandle reader;
  ASSERT_EQ(Open(L"data.bin", kGenericRead, kShareAll, kOpenExisting, &reader), kErrorSuccess);
  char buffer[8];
  std::uint32_t got = 0;
  // Each read returns at most the buffer's 8 bytes: 8 of the 10, then the remaining 2, then 0 at
  // end of file. All three reads report success rather than an end-of-file error.
  ASSERT_EQ(ReadFile(reader.Get(), buffer, sizeof buffer, &got), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "01234567");
  ASSERT_EQ(ReadFile(reader.Get(), buffer, sizeof buffer, &got), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, got), "89");
  ASSERT_EQ(ReadFile(reader.Get(), buffer, sizeof buffer, &got), kErrorSuccess);
  EXPECT_EQ(got, 0u);

  std::uint32_t written = 0;
  // A write through a read-only handle fails with kErrorAccessDenied, and below a read through a
  // write-only handle fails the same way.
  EXPECT_EQ(WriteFile(reader.Get(), "x", 1, &written), kErrorAccessDenied);
  UniqueHandle writer;
  ASSERT_EQ(Open(L"data.bin", kGenericWrite, kShareAll, kOpenExisting, &writer), kErrorSuccess);
  EXPECT_EQ(ReadFile(writer.Get(), buffer, sizeof buffer, &got), kErrorAccessDenied);
  EXPECT_EQ(FlushFileBuffers(writer.Get()), kErrorSuccess);
  // Release takes the handle out of writer, so this explicit CloseHandle is the one that closes it
  // and its result can be checked.
  EXPECT_EQ(CloseHandle(writer.Release()), kErrorSuccess);
}

// What a handle wrote is in the view without a flush, and the view outlives the handle; a file
// deleted on close is gone once both are.
TEST_F(FilesContract, AMappedViewShowsWhatTheHandleWroteAndOutlivesIt) {
  UniqueHandle file;
  // With kFlagDeleteOnClose the file must be gone once the handle and the view are both released,
  // which the final Exists check confirms.
  ASSERT_EQ(Open(L"view.tmp", kGenericRead | kGenericWrite, kShareRead | kShareDelete, kCreateAlways,
                 &file, kFlagDeleteOnClose),
            kErrorSuccess);
  const std::string text = "first line\nsecond line\n";
  std::uint32_t written = 0;
  ASSERT_EQ(WriteFile(file.Get(), text.data(), static_cast<std::uint32_t>(text.size()), &written),
            kErrorSuccess);
  FileView view;
  // Asking to map one byte more than the file holds (24 of 23 here) fails with
  // kErrorInvalidParameter, and the call after it maps the exact length.
  EXPECT_EQ(MapFileForReading(file.Get(), text.size() + 1, &view), kErrorInvalidParameter);
  ASSERT_EQ(MapFileForReading(file.Get(), text.size(), &view), kErrorSuccess);
  ASSERT_EQ(view.size(), text.size());
  // The handle is closed before the view is read, so the text below comes from the view alone.
  EXPECT_EQ(CloseHandle(file.Release()), kErrorSuccess);
  EXPECT_EQ(std::string(view.data(), view.size()), text);
  // Only after the view is reset as well is the delete-on-close file expected to be gone.
  view.Reset();
  EXPECT_FALSE(Exists(L"view.tmp"));
}

TEST_F(FilesContract, MappingNeedsReadAccessAndAnEmptyViewNoBytes) {
  MakeFile(L"data.bin", "0123456789");
  UniqueHandle writer;
  ASSERT_EQ(Open(L"data.bin", kGenericWrite, kShareAll, kOpenExisting, &writer), kErrorSuccess);
  FileView view;
  // A handle opened only for writing cannot be mapped for reading.
  EXPECT_EQ(MapFileForReading(writer.Get(), 10, &view), kErrorAccessDenied);
  MakeFile(L"empty.bin", "");
  UniqueHandle reader;
  ASSERT_EQ(Open(L"empty.bin", kGenericRead, kShareAll, kOpenExisting, &reader), kErrorSuccess);
  // Mapping zero bytes of an empty file succeeds and yields an empty view.
  ASSERT_EQ(MapFileForReading(reader.Get(), 0, &view), kErrorSuccess);
  EXPECT_EQ(view.size(), 0u);
}

TEST_F(FilesContract, DirectoriesOpenOnlyWithBackupSemantics) {
  MakeDirectory(L"folder");
  UniqueHandle handle;
  // Without kFlagBackupSemantics, opening a directory is refused with kErrorAccessDenied.
  EXPECT_EQ(Open(L"folder", kGenericRead, kShareAll, kOpenExisting, &handle), kErrorAccessDenied);
  EXPECT_EQ(Open(L"folder", kGenericRead, kShareAll, kOpenExisting, &handle,
                 kFlagBackupSemantics),
            kErrorSuccess);
  EXPECT_TRUE(handle.Valid());
}

TEST_F(FilesContract, ReadOnlyAndHiddenAttributesRoundTrip) {
  MakeFile(L"guarded.txt", "keep");
  ASSERT_EQ(SetFileAttributesW(In(L"guarded.txt"), kAttributeReadOnly | kAttributeHidden),
            kErrorSuccess);
  std::uint32_t attributes = GetFileAttributesW(In(L"guarded.txt"));
  EXPECT_NE(attributes & kAttributeReadOnly, 0u);
  EXPECT_NE(attributes & kAttributeHidden, 0u);

  // kAttributeNormal clears both bits, after which the test helper can overwrite the file again.
  ASSERT_EQ(SetFileAttributesW(In(L"guarded.txt"), kAttributeNormal), kErrorSuccess);
  attributes = GetFileAttributesW(In(L"guarded.txt"));
  EXPECT_EQ(attributes & (kAttributeReadOnly | kAttributeHidden), 0u);
  EXPECT_TRUE(WriteTestFile(In(L"guarded.txt"), "changed"));
}

TEST_F(FilesContract, ReadOnlyFilesCanBeReadButNeitherWrittenReplacedNorDeleted) {
  MakeFile(L"guarded.txt", "keep");
  MakeFile(L"other.txt", "other");
  ASSERT_EQ(SetFileAttributesW(In(L"guarded.txt"), kAttributeReadOnly), kErrorSuccess);
  // The read-only bit alone blocks deletion, while the content stays readable.
  EXPECT_EQ(DeleteFileW(In(L"guarded.txt")), kErrorAccessDenied);
  EXPECT_EQ(Content(L"guarded.txt"), "keep");

  UniqueHandle file;
  // The handle is reset at once, and only the open's result is kept for the checks below.
  Win32Error opened = Open(L"guarded.txt", kGenericWrite, kShareAll, kOpenExisting, &file);
  file.Reset();
  // On a real system that let the writer in, the read-only bit is cleared before skipping. A
  // simulated machine must refuse the writer and so never skips.
  if (opened == kErrorSuccess && !TestMachine::IsSimulated()) {
    SetFileAttributesW(In(L"guarded.txt"), kAttributeNormal);
    GTEST_SKIP() << "this system lets writers into read-only files (Wine running as root)";
  }
  EXPECT_EQ(opened, kErrorAccessDenied);
  // A truncating create, append access, a copy and a replacing move onto the read-only file all
  // fail with kErrorAccessDenied and leave both files untouched.
  EXPECT_EQ(Open(L"guarded.txt", kGenericWrite, kShareAll, kCreateAlways, &file),
            kErrorAccessDenied);
  EXPECT_EQ(Open(L"guarded.txt", kFileAppendData, kShareAll, kOpenExisting, &file),
            kErrorAccessDenied);
  EXPECT_EQ(CopyFileW(In(L"other.txt"), In(L"guarded.txt"), false), kErrorAccessDenied);
  EXPECT_EQ(MoveFileExW(In(L"other.txt"), In(L"guarded.txt"), kMoveReplaceExisting),
            kErrorAccessDenied);
  EXPECT_EQ(Content(L"guarded.txt"), "keep");
  EXPECT_EQ(Content(L"other.txt"), "other");

  // The bit has to be cleared before DeleteFileW can succeed.
  ASSERT_EQ(SetFileAttributesW(In(L"guarded.txt"), kAttributeNormal), kErrorSuccess);
  EXPECT_EQ(DeleteFileW(In(L"guarded.txt")), kErrorSuccess);
}

TEST_F(FilesContract, DeleteAndRemoveEachRefuseTheOtherKind) {
  MakeFile(L"file.txt", "x");
  MakeDirectory(L"folder");
  MakeFile(L"folder\\inside.txt", "y");
  // DeleteFileW on a directory gives kErrorAccessDenied, RemoveDirectoryW on a file gives
  // kErrorDirectory, and a non-empty directory gives kErrorDirNotEmpty until its file is deleted.
  EXPECT_EQ(DeleteFileW(In(L"folder")), kErrorAccessDenied);
  EXPECT_EQ(RemoveDirectoryW(In(L"file.txt")), kErrorDirectory);
  EXPECT_EQ(RemoveDirectoryW(In(L"folder")), kErrorDirNotEmpty);
  ASSERT_EQ(DeleteFileW(In(L"folder\\inside.txt")), kErrorSuccess);
  EXPECT_EQ(RemoveDirectoryW(In(L"folder")), kErrorSuccess);
  EXPECT_EQ(DeleteFileW(In(L"file.txt")), kErrorSuccess);
  // After the removals the sandbox lists nothing.
  EXPECT_TRUE(List(L"").empty());
}

// The uninstall schedules the running installer copy this way: the file while it is open, then
// its folder; nothing goes before the restart.
TEST_F(FilesContract, AFileInUseAndItsFolderCanBeScheduledForDeletionAtRestart) {
  MakeDirectory(L"copy");
  MakeFile(L"copy\\Setup.exe", "MZ");
  UniqueHandle running;
  // The handle stays open through both scheduling calls, so the file is in use while its deletion
  // is registered.
  ASSERT_EQ(Open(L"copy\\Setup.exe", kGenericRead, kShareRead | kShareDelete, kOpenExisting, &running),
            kErrorSuccess);
  EXPECT_EQ(DeleteFileAtRestart(In(L"copy\\Setup.exe")), kErrorSuccess);
  // The folder can be scheduled while it still holds the file.
  EXPECT_EQ(DeleteFileAtRestart(In(L"copy")), kErrorSuccess);
  EXPECT_TRUE(Exists(L"copy\\Setup.exe"));
  EXPECT_TRUE(Exists(L"copy"));
}

TEST_F(FilesContract, CreateDirectoryOfAnExistingNameFails) {
  MakeDirectory(L"folder");
  MakeFile(L"file.txt", "x");
  EXPECT_EQ(CreateDirectoryW(In(L"folder")), kErrorAlreadyExists);
  // A file of the same name blocks a new directory just as a directory does.
  EXPECT_EQ(CreateDirectoryW(In(L"file.txt")), kErrorAlreadyExists);
}

TEST_F(FilesContract, CopyFileCopiesContentAndAttributesAndHonoursItsTarget) {
  MakeFile(L"source.txt", "payload");
  // true forbids overwriting an existing target.
  ASSERT_EQ(CopyFileW(In(L"source.txt"), In(L"copy.txt"), true), kErrorSuccess);
  EXPECT_EQ(Content(L"copy.txt"), "payload");
  EXPECT_EQ(Content(L"source.txt"), "payload");

  MakeFile(L"other.txt", "other");
  // With overwriting forbidden, an existing target gives kErrorFileExists and keeps "payload".
  // Passing false then replaces it with "other".
  EXPECT_EQ(CopyFileW(In(L"other.txt"), In(L"copy.txt"), true), kErrorFileExists);
  EXPECT_EQ(Content(L"copy.txt"), "payload");
  ASSERT_EQ(CopyFileW(In(L"other.txt"), In(L"copy.txt"), false), kErrorSuccess);
  EXPECT_EQ(Content(L"copy.txt"), "other");

  ASSERT_EQ(SetFileAttributesW(In(L"source.txt"), kAttributeHidden), kErrorSuccess);
  ASSERT_EQ(CopyFileW(In(L"source.txt"), In(L"hidden-copy.txt"), true), kErrorSuccess);
  // The copy carries over the source's hidden attribute.
  EXPECT_NE(GetFileAttributesW(In(L"hidden-copy.txt")) & kAttributeHidden, 0u);

  EXPECT_EQ(CopyFileW(In(L"missing.txt"), In(L"x.txt"), false), kErrorFileNotFound);
  MakeDirectory(L"folder");
  // A directory as the source is refused with kErrorAccessDenied.
  EXPECT_EQ(CopyFileW(In(L"folder"), In(L"x.txt"), false), kErrorAccessDenied);
}

TEST_F(FilesContract, MoveFileExReplacesFilesOnlyWhenAskedAndNeverDirectories) {
  MakeFile(L"a.txt", "a");
  MakeFile(L"b.txt", "b");
  MakeDirectory(L"dir1");
  MakeDirectory(L"dir2");
  struct Case {
    const char* label;
    const wchar_t* from;
    const wchar_t* to;
    std::uint32_t flags;
    Win32Error error;
  } cases[] = {
      {"file onto file", L"a.txt", L"b.txt", 0, kErrorAlreadyExists},
      {"file onto directory", L"a.txt", L"dir1", kMoveReplaceExisting, kErrorAccessDenied},
      {"directory onto directory", L"dir1", L"dir2", 0, kErrorAlreadyExists},
      {"directory onto directory, replacing", L"dir1", L"dir2", kMoveReplaceExisting,
       kErrorAccessDenied},
      {"missing source", L"missing.txt", L"c.txt", 0, kErrorFileNotFound},
      {"into a missing folder", L"a.txt", L"absent\\a.txt", 0, kErrorPathNotFound},
  };
  // No case may change anything, which the content checks after the loop confirm. Failures name
  // their case through the label on the EXPECT.
  for (const Case& c : cases) {
    EXPECT_EQ(MoveFileExW(In(c.from), In(c.to), c.flags), c.error) << c.label;
  }
  EXPECT_EQ(Content(L"a.txt"), "a");
  EXPECT_EQ(Content(L"b.txt"), "b");

  // Only with kMoveReplaceExisting does a file replace a file. A directory can still be renamed to
  // a free name with flags 0.
  ASSERT_EQ(MoveFileExW(In(L"a.txt"), In(L"b.txt"), kMoveReplaceExisting), kErrorSuccess);
  EXPECT_EQ(Content(L"b.txt"), "a");
  EXPECT_FALSE(Exists(L"a.txt"));
  ASSERT_EQ(MoveFileExW(In(L"dir1"), In(L"dir3"), 0), kErrorSuccess);
  EXPECT_NE(GetFileAttributesW(In(L"dir3")) & kAttributeDirectory, 0u);
  EXPECT_FALSE(Exists(L"dir1"));
}

TEST_F(FilesContract, MoveFileExCanChangeOnlyTheLetterCase) {
  MakeFile(L"name.txt", "x");
  ASSERT_EQ(MoveFileExW(In(L"name.txt"), In(L"NAME.TXT"), 0), kErrorSuccess);
  std::vector<DirectoryEntry> entries = List(L"");
  ASSERT_EQ(entries.size(), 1u);
  // If a real system keeps the old spelling, the test skips. A simulated machine must show the new
  // spelling.
  if (entries[0].name == L"name.txt" && !TestMachine::IsSimulated()) {
    GTEST_SKIP() << "this system keeps the old spelling on a case-only rename (Wine)";
  }
  EXPECT_EQ(entries[0].name, L"NAME.TXT");
}

TEST_F(FilesContract, ReplaceFileGivesTheReplacementTheReplacedNameAndAttributes) {
  MakeFile(L"target.conf", "old");
  MakeFile(L"target.conf.tmp", "new");
  ASSERT_EQ(SetFileAttributesW(In(L"target.conf"), kAttributeHidden), kErrorSuccess);
  // ReplaceFileW takes the replaced name first and the replacement second. The replacement's
  // content ends up under the replaced name, and the replacement's own name disappears.
  ASSERT_EQ(ReplaceFileW(In(L"target.conf"), In(L"target.conf.tmp"), kReplaceWriteThrough),
            kErrorSuccess);
  EXPECT_EQ(Content(L"target.conf"), "new");
  EXPECT_FALSE(Exists(L"target.conf.tmp"));
  std::uint32_t attributes = GetFileAttributesW(In(L"target.conf"));
  // The content and name checks above hold everywhere. Only the carried-over hidden bit may be
  // skipped, and only on a real system.
  if (!(attributes & kAttributeHidden) && !TestMachine::IsSimulated()) {
    GTEST_SKIP() << "this system's ReplaceFileW leaves the replaced file's attributes behind (Wine)";
  }
  EXPECT_NE(attributes & kAttributeHidden, 0u);
}

TEST_F(FilesContract, ReplaceFileFailsWithoutAWritableReplacedFileAndKeepsTheReplacement) {
  MakeFile(L"new.tmp", "new");
  // A missing replaced file gives kErrorFileNotFound and leaves the replacement in place.
  EXPECT_EQ(ReplaceFileW(In(L"missing.conf"), In(L"new.tmp"), 0), kErrorFileNotFound);
  EXPECT_EQ(Content(L"new.tmp"), "new");

  MakeFile(L"locked.conf", "old");
  ASSERT_EQ(SetFileAttributesW(In(L"locked.conf"), kAttributeReadOnly), kErrorSuccess);
  // A read-only replaced file counts as not writable: the call gives kErrorAccessDenied and both
  // files keep their content.
  EXPECT_EQ(ReplaceFileW(In(L"locked.conf"), In(L"new.tmp"), 0), kErrorAccessDenied);
  EXPECT_EQ(Content(L"new.tmp"), "new");
  EXPECT_EQ(Content(L"locked.conf"), "old");
  // The read-only bit is cleared at the end.
  ASSERT_EQ(SetFileAttributesW(In(L"locked.conf"), kAttributeNormal), kErrorSuccess);
}

TEST_F(FilesContract, AFileOpenWithoutSharingCannotBeOpenedMovedOrDeleted) {
  MakeFile(L"busy.txt", "x");
  UniqueHandle exclusive;
  // Share mode 0 locks out any second open, delete or rename with kErrorSharingViolation until the
  // handle closes.
  ASSERT_EQ(Open(L"busy.txt", kGenericRead, 0, kOpenExisting, &exclusive), kErrorSuccess);
  UniqueHandle second;
  EXPECT_EQ(Open(L"busy.txt", kGenericRead, kShareAll, kOpenExisting, &second),
            kErrorSharingViolation);
  EXPECT_EQ(DeleteFileW(In(L"busy.txt")), kErrorSharingViolation);
  EXPECT_EQ(MoveFileExW(In(L"busy.txt"), In(L"moved.txt"), 0), kErrorSharingViolation);
  exclusive.Reset();
  EXPECT_EQ(MoveFileExW(In(L"busy.txt"), In(L"moved.txt"), 0), kErrorSuccess);
}

TEST_F(FilesContract, AHandleThatOnlyReadsAttributesTakesNoPartInSharing) {
  MakeFile(L"status.txt", "x");
  UniqueHandle attributes_only;
  // A handle asking only for attribute and read-control access with share mode 0 neither blocks
  // the exclusive reader below nor is blocked by it.
  ASSERT_EQ(Open(L"status.txt", kFileReadAttributes | kReadControl, 0, kOpenExisting,
                 &attributes_only),
            kErrorSuccess);
  UniqueHandle reader;
  EXPECT_EQ(Open(L"status.txt", kGenericRead, 0, kOpenExisting, &reader), kErrorSuccess);
  // The exclusive reader does not keep a second attributes-only handle out either.
  UniqueHandle second_status;
  EXPECT_EQ(Open(L"status.txt", kFileReadAttributes, 0, kOpenExisting, &second_status),
            kErrorSuccess);
  reader.Reset();
  // With only attributes-only handles still open, the rename goes through.
  EXPECT_EQ(MoveFileExW(In(L"status.txt"), In(L"moved.txt"), 0), kErrorSuccess);
}

// One open made inside the tree: a path relative to root, plus the access, share mode and extra
// flags passed to Open.
struct OpenBelowCase {
  const char* name;
  const wchar_t* opened;  // below the directory
  std::uint32_t access;
  std::uint32_t share;
  std::uint32_t flags;
};

TEST_F(FilesContract, ADirectoryWithAnythingOpenBelowItIsNotRenamed) {
  const OpenBelowCase cases[] = {
      {"a file read with full sharing", L"a.txt", kGenericRead, kShareAll, 0},
      {"a file that shares delete only", L"a.txt", kGenericRead, kShareDelete, 0},
      {"a file deeper down, written", L"sub\\b.txt", kGenericWrite, kShareRead, 0},
      {"a subdirectory", L"sub", kGenericRead, kShareAll, kFlagBackupSemantics},
  };
  for (const OpenBelowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rebuilt on every iteration, because the previous iteration moved it to "moved"
    // and then removed it.
    MakeDirectory(L"root");
    MakeDirectory(L"root\\sub");
    MakeFile(L"root\\a.txt", "a");
    MakeFile(L"root\\sub\\b.txt", "b");
    UniqueHandle below;
    ASSERT_EQ(Open(std::wstring(L"root\\") + c.opened, c.access, c.share, kOpenExisting, &below,
                   c.flags),
              kErrorSuccess);
    // Any handle open inside the tree, whatever its sharing, must block renaming root with
    // kErrorAccessDenied. Under Wine the rename may succeed, and the test skips.
    Win32Error moved = MoveFileExW(In(L"root"), In(L"moved"), 0);
    if (moved == kErrorSuccess && vellmora::testing::RunningUnderWine()) {
      GTEST_SKIP() << "Wine renames a directory while a file inside it is open";
    }
    EXPECT_EQ(moved, kErrorAccessDenied);
    EXPECT_TRUE(Exists(L"root\\a.txt"));
    below.Reset();
    // Once the handle below is closed, the same rename succeeds and the contents move with the
    // directory.
    ASSERT_EQ(MoveFileExW(In(L"root"), In(L"moved"), 0), kErrorSuccess);
    EXPECT_EQ(Content(L"moved\\sub\\b.txt"), "b");
    vellmora::testing::RemoveTestTree(In(L"moved"));
  }
}

TEST_F(FilesContract, ADirectoryOpenItselfIsRenamedOnlyWhenItSharesDelete) {
  MakeDirectory(L"root");
  UniqueHandle directory;
  ASSERT_EQ(Open(L"root", kGenericRead, kShareRead | kShareWrite, kOpenExisting, &directory,
                 kFlagBackupSemantics),
            kErrorSuccess);
  // Opening the directory itself without delete sharing blocks the rename with
  // kErrorSharingViolation, unlike the kErrorAccessDenied from handles opened below it.
  EXPECT_EQ(MoveFileExW(In(L"root"), In(L"moved"), 0), kErrorSharingViolation);
  directory.Reset();
  // kShareAll adds delete sharing, so the same kind of open now allows the rename.
  ASSERT_EQ(Open(L"root", kGenericRead, kShareAll, kOpenExisting, &directory,
                 kFlagBackupSemantics),
            kErrorSuccess);
  EXPECT_EQ(MoveFileExW(In(L"root"), In(L"moved"), 0), kErrorSuccess);
  EXPECT_TRUE(Exists(L"moved"));
}

TEST_F(FilesContract, AnEntryKeepsItsIdentityAcrossHandlesAndRenamesAndNoOtherSharesIt) {
  MakeDirectory(L"kept");
  MakeDirectory(L"other");
  MakeFile(L"file.txt", "x");
  // Each call opens the name with backup semantics and open-reparse-point and reads its identity.
  // The handle lives only for that call.
  auto identity_of = [&](const std::wstring& name) {
    UniqueHandle handle;
    FileIdentity identity;
    EXPECT_EQ(Open(name, kGenericRead, kShareAll, kOpenExisting, &handle,
                   kFlagBackupSemantics | kFlagOpenReparsePoint),
              kErrorSuccess);
    EXPECT_EQ(GetFileIdentityByHandle(handle.Get(), &identity), kErrorSuccess);
    return identity;
  };
  const FileIdentity kept = identity_of(L"kept");
  EXPECT_EQ(identity_of(L"kept"), kept);
  // FileIdentity is compared only with ==, so inequality is written as EXPECT_FALSE of ==.
  EXPECT_FALSE(identity_of(L"other") == kept);
  EXPECT_FALSE(identity_of(L"file.txt") == kept);
  ASSERT_EQ(MoveFileExW(In(L"kept"), In(L"renamed"), 0), kErrorSuccess);
  // A rename keeps the identity the entry had under its old name.
  EXPECT_EQ(identity_of(L"renamed"), kept);
  // A new directory under the old name is another entry.
  MakeDirectory(L"kept");
  EXPECT_FALSE(identity_of(L"kept") == kept);
}

TEST_F(FilesContract, ListingShowsEveryEntryOnceWithItsOwnStatus) {
  MakeFile(L"one.txt", "1");
  MakeFile(L"two.txt", "22");
  MakeDirectory(L"sub");
  MakeFile(L"sub\\deep.txt", "333");
  std::vector<DirectoryEntry> entries = List(L"");
  std::vector<std::wstring> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  // Names are sorted before comparing, so the check does not depend on listing order.
  std::sort(names.begin(), names.end());
  // Only the three direct children are listed, with no "." or ".." and nothing from inside sub.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one.txt", L"sub", L"two.txt"}));
  EXPECT_EQ(Find(entries, L"two.txt")->status.size, 2u);
  EXPECT_NE(Find(entries, L"sub")->status.attributes & kAttributeDirectory, 0u);
  // A path that goes through ".." back into sub lists sub's single entry, deep.txt.
  EXPECT_EQ(List(L"sub\\..\\sub").size(), 1u);

  MakeDirectory(L"empty");
  EXPECT_TRUE(List(L"empty").empty());
  std::vector<DirectoryEntry> none;
  // Listing a file rather than a directory fails, and only the fact that it is not success is
  // checked.
  EXPECT_NE(ListDirectory(In(L"one.txt"), &none), kErrorSuccess);
}

TEST_F(FilesContract, AJunctionIsAReparsePointThatListingAndRemovalDoNotFollow) {
  MakeDirectory(L"target");
  MakeFile(L"target\\kept.txt", "kept");
  Win32Error created = CreateJunction(In(L"junction"), In(L"target"));
  // The test skips only for the codes LinkCreationUnsupported knows. Any other failure reaches the
  // ASSERT below.
  if (LinkCreationUnsupported(created)) {
    GTEST_SKIP() << "this system cannot create junctions (error " << created << ")";
  }
  ASSERT_EQ(created, kErrorSuccess);

  FileStatus status;
  ASSERT_EQ(GetFileStatus(In(L"junction"), &status), kErrorSuccess);
  EXPECT_NE(status.attributes & kAttributeDirectory, 0u);
  EXPECT_NE(status.attributes & kAttributeReparsePoint, 0u);
  // A junction carries the mount-point tag, and the sandbox listing reports the same tag and
  // reparse bit in its entry.
  EXPECT_EQ(status.reparse_tag, kReparseTagMountPoint);
  std::vector<DirectoryEntry> sandbox = List(L"");
  const DirectoryEntry* listed = Find(sandbox, L"junction");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->status.reparse_tag, kReparseTagMountPoint);
  EXPECT_NE(listed->status.attributes & kAttributeReparsePoint, 0u);

  // Through the junction the target's contents are reached.
  EXPECT_EQ(Content(L"junction\\kept.txt"), "kept");
  EXPECT_EQ(List(L"junction").size(), 1u);

  // DeleteFileW refuses the junction as a directory. RemoveDirectoryW removes the junction alone,
  // and the file in the target survives.
  EXPECT_EQ(DeleteFileW(In(L"junction")), kErrorAccessDenied);
  ASSERT_EQ(RemoveDirectoryW(In(L"junction")), kErrorSuccess);
  EXPECT_FALSE(Exists(L"junction"));
  EXPECT_EQ(Content(L"target\\kept.txt"), "kept");
}

TEST_F(FilesContract, ADirectorySymbolicLinkIsRemovedAsALink) {
  MakeDirectory(L"target");
  MakeFile(L"target\\kept.txt", "kept");
  Win32Error created = CreateSymbolicLinkW(In(L"link"), In(L"target"), true);
  if (LinkCreationUnsupported(created)) {
    GTEST_SKIP() << "this system cannot create symbolic links (error " << created << ")";
  }
  ASSERT_EQ(created, kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(GetFileStatus(In(L"link"), &status), kErrorSuccess);
  EXPECT_NE(status.attributes & kAttributeDirectory, 0u);
  EXPECT_NE(status.attributes & kAttributeReparsePoint, 0u);
  // A directory link has both the directory bit and the reparse bit, but it carries the symlink
  // tag instead of the mount-point tag.
  EXPECT_EQ(status.reparse_tag, kReparseTagSymlink);
  // The listing says as much without a status read per entry.
  std::vector<DirectoryEntry> sandbox = List(L"");
  const DirectoryEntry* listed = Find(sandbox, L"link");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->status.attributes, status.attributes);
  EXPECT_EQ(listed->status.reparse_tag, kReparseTagSymlink);
  EXPECT_EQ(Content(L"link\\kept.txt"), "kept");
  // Removing the link leaves the target and its file in place.
  ASSERT_EQ(RemoveDirectoryW(In(L"link")), kErrorSuccess);
  EXPECT_FALSE(Exists(L"link"));
  EXPECT_EQ(Content(L"target\\kept.txt"), "kept");
}

TEST_F(FilesContract, AFileSymbolicLinkIsReadThroughButDeletedItself) {
  MakeFile(L"target.txt", "content");
  Win32Error created = CreateSymbolicLinkW(In(L"link.txt"), In(L"target.txt"), false);
  if (LinkCreationUnsupported(created)) {
    GTEST_SKIP() << "this system cannot create symbolic links (error " << created << ")";
  }
  ASSERT_EQ(created, kErrorSuccess);
  FileStatus status;
  ASSERT_EQ(GetFileStatus(In(L"link.txt"), &status), kErrorSuccess);
  EXPECT_EQ(status.attributes & kAttributeDirectory, 0u);
  EXPECT_NE(status.attributes & kAttributeReparsePoint, 0u);
  EXPECT_EQ(status.reparse_tag, kReparseTagSymlink);
  std::vector<DirectoryEntry> sandbox = List(L"");
  const DirectoryEntry* listed = Find(sandbox, L"link.txt");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->status.attributes, status.attributes);
  EXPECT_EQ(listed->status.reparse_tag, kReparseTagSymlink);
  EXPECT_EQ(Content(L"link.txt"), "content");
  // A file link is not a directory, so RemoveDirectoryW gives kErrorDirectory, and DeleteFileW
  // removes only the link.
  EXPECT_EQ(RemoveDirectoryW(In(L"link.txt")), kErrorDirectory);
  ASSERT_EQ(DeleteFileW(In(L"link.txt")), kErrorSuccess);
  EXPECT_FALSE(Exists(L"link.txt"));
  EXPECT_EQ(Content(L"target.txt"), "content");
}

TEST_F(FilesContract, AFileSymbolicLinkOpenedItselfTakesWritesWithoutReachingItsTarget) {
  MakeFile(L"target.txt", "content");
  Win32Error created = CreateSymbolicLinkW(In(L"link.txt"), In(L"target.txt"), false);
  // This test also skips if creation reported success but no link.txt can be seen.
  if (LinkCreationUnsupported(created) || !Exists(L"link.txt")) {
    GTEST_SKIP() << "this system cannot create symbolic links (error " << created << ")";
  }
  UniqueHandle link;
  // kFlagOpenReparsePoint opens the link itself rather than its target, and kOpenAlways lets the
  // open succeed either way.
  ASSERT_EQ(Open(L"link.txt", kFileAppendData, kShareAll, kOpenAlways, &link,
                 kFlagOpenReparsePoint),
            kErrorSuccess);
  std::uint32_t written = 0;
  EXPECT_EQ(WriteFile(link.Get(), "line\r\n", 6, &written), kErrorSuccess);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(FlushFileBuffers(link.Get()), kErrorSuccess);
  link.Reset();
  // The 6 appended bytes must not show up in target.txt, and link.txt must still carry the symlink
  // tag afterwards.
  EXPECT_EQ(Content(L"target.txt"), "content");
  FileStatus status;
  ASSERT_EQ(GetFileStatus(In(L"link.txt"), &status), kErrorSuccess);
  EXPECT_EQ(status.reparse_tag, kReparseTagSymlink) << "still a link";
}

}  // namespace
