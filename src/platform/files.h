#pragma once
// Files and directories, as the Windows file API has them. No operation here follows a symbolic
// link or junction at the final component unless it says so: attributes, status and listings
// describe the link itself, and a link reports FILE_ATTRIBUTE_REPARSE_POINT with its tag.
// Paths are absolute Windows paths (drive paths, optionally with the \\?\ prefix).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace platform {

// File attributes (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeTemporary = 0x100;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Reparse tags (IO_REPARSE_TAG_*).
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;  // junction
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

// Desired access, share mode, disposition and flags of CreateFileW.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileAppendData = 0x0004;
inline constexpr std::uint32_t kFileReadAttributes = 0x0080;
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;
inline constexpr std::uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFlagOpenReparsePoint = 0x00200000;
inline constexpr std::uint32_t kFlagBackupSemantics = 0x02000000;
// The file is deleted when its handle closes (on Windows: its last handle, the children's included).
inline constexpr std::uint32_t kFlagDeleteOnClose = 0x04000000;
inline constexpr std::uint32_t kFlagWriteThrough = 0x80000000;

// MoveFileExW flags.
inline constexpr std::uint32_t kMoveReplaceExisting = 0x1;
inline constexpr std::uint32_t kMoveCopyAllowed = 0x2;
inline constexpr std::uint32_t kMoveWriteThrough = 0x8;

// ReplaceFileW flags.
inline constexpr std::uint32_t kReplaceWriteThrough = 0x1;

struct FileStatus {
  std::uint32_t attributes = kInvalidFileAttributes;
  std::uint32_t reparse_tag = 0;  // 0 unless kAttributeReparsePoint is set
  std::uint64_t size = 0;         // bytes; 0 for directories
};

struct DirectoryEntry {
  std::wstring name;  // the entry's own name, never "." or ".."
  FileStatus status;
};

// Attributes of the entry itself (a link is not followed); kInvalidFileAttributes and the error
// when the entry cannot be read.
std::uint32_t GetFileAttributesW(const Path& path, Win32Error* error = nullptr);
Win32Error SetFileAttributesW(const Path& path, std::uint32_t attributes);
// Attributes, reparse tag and size of the entry itself.
Win32Error GetFileStatus(const Path& path, FileStatus* status);

// CreateFileW: opens or creates a file. kFlagOpenReparsePoint opens a link itself (writes to it
// succeed and reach the link, never its target); directories open only with
// kFlagBackupSemantics. On success *handle owns the new handle.
Win32Error CreateFileW(const Path& path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle);
// The same for a zero-terminated path, for code that must not allocate (the crash filter). On
// Windows nothing of the program's own is allocated (the system's path conversion uses the
// process heap, as every file call does). The simulated machine allocates and takes its handle
// table's lock here like any other call: its crash tests show what the record says, and the real
// installer's record under Windows is tested from a crash made in the shipped executable.
Win32Error CreateFileW(const wchar_t* path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle);
// ReadFile: reads up to size bytes; *bytes_read 0 with success means the end of the file.
Win32Error ReadFile(RawHandle file, void* buffer, std::uint32_t size, std::uint32_t* bytes_read);
// WriteFile: writes at the file pointer (at the end for a handle opened with append access only).
Win32Error WriteFile(RawHandle file, const void* data, std::uint32_t size,
                     std::uint32_t* bytes_written);
Win32Error FlushFileBuffers(RawHandle file);
// GetFileSizeEx: the size of an open file in bytes.
Win32Error GetFileSizeEx(RawHandle file, std::uint64_t* size);

// The first bytes of an open file, mapped read-only into memory (CreateFileMappingW and
// MapViewOfFile): a large file is judged in place, without a copy or a buffer to fault in. The
// view stays valid after the handle closes. Unmapped when the view is destroyed or mapped again.
class FileView {
 public:
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { Reset(); }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void Reset();

 private:
  friend Win32Error MapFileForReading(RawHandle file, std::uint64_t size, FileView* view);
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};
// Maps the first size bytes of a file opened for reading; size 0 gives an empty view. Fails
// when the file is shorter than size (a view past its end would fault when read).
Win32Error MapFileForReading(RawHandle file, std::uint64_t size, FileView* view);
// What GetFileInformationByHandle names an open file or directory by: its volume's serial number
// and its file index there. Both stay the same across renames and for every handle to the entry,
// and no other entry of the volume has them while it exists.
struct FileIdentity {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;
  bool operator==(const FileIdentity&) const = default;
};
Win32Error GetFileIdentityByHandle(RawHandle file, FileIdentity* identity);
// SetFilePointerEx: moves the file pointer from the start, the current position or the end.
inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;
Win32Error SetFilePointerEx(RawHandle file, std::int64_t distance, std::uint32_t method,
                            std::uint64_t* new_position = nullptr);

Win32Error CopyFileW(const Path& from, const Path& to, bool fail_if_exists);
// MoveFileExW: renames a file or directory. Across volumes a file moves only with
// kMoveCopyAllowed and a directory never does (kErrorNotSameDevice). A directory with anything
// open below it is not renamed (kErrorAccessDenied, whatever the open shares); one that is open
// itself without kShareDelete gives kErrorSharingViolation.
Win32Error MoveFileExW(const Path& from, const Path& to, std::uint32_t flags);
// ReplaceFileW without a backup file: the replacement takes the replaced file's place and the
// replaced file's attributes; fails when the replaced file does not exist or is read-only.
Win32Error ReplaceFileW(const Path& replaced, const Path& replacement, std::uint32_t flags);
// DeleteFileW: removes a file, or a file symbolic link itself; a read-only file is refused.
Win32Error DeleteFileW(const Path& path);
// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT): Windows deletes the file at the next
// restart. Needs an administrator.
Win32Error DeleteFileAtRestart(const Path& path);
Win32Error CreateDirectoryW(const Path& path);
// RemoveDirectoryW: removes an empty directory, or a directory link (junction or directory
// symbolic link) itself without touching its target.
Win32Error RemoveDirectoryW(const Path& path);

// FindFirstFileW/FindNextFileW over one directory: every entry except "." and "..", unsorted,
// each with the status of the entry itself (links are listed, not entered).
Win32Error ListDirectory(const Path& directory, std::vector<DirectoryEntry>* entries);

// Access rights for work on an entry through its own handle (DELETE, FILE_LIST_DIRECTORY,
// FILE_READ_ATTRIBUTES, FILE_WRITE_ATTRIBUTES).
inline constexpr std::uint32_t kAccessDelete = 0x00010000;
inline constexpr std::uint32_t kFileListDirectory = 0x0001;
inline constexpr std::uint32_t kFileWriteAttributes = 0x0100;

// Work on a tree through handles, for elevated changes to trees that others can write: once the
// top is open (CreateFileW with kFlagOpenReparsePoint), every entry is reached through its
// parent's handle and changed through its own, so that a folder swapped for a link after it was
// listed can redirect neither a descent nor a deletion.
//
// NtCreateFile with the open directory as root directory and FILE_OPEN_REPARSE_POINT: opens the
// existing entry name of that directory (one component, letter case ignored; kErrorInvalidName
// for "", ".", ".." or a name with a separator) with every sharing mode. A link is opened itself,
// never followed.
Win32Error OpenEntryInDirectory(RawHandle directory, const std::wstring& name,
                                std::uint32_t desired_access, UniqueHandle* handle);
// SetFileInformationByHandle(FileRenameInfo) with the open directory as RootDirectory: renames
// the open entry (a handle with kAccessDelete) to name in that directory, on the same volume
// (kErrorNotSameDevice otherwise). An entry at name gives kErrorAlreadyExists unless
// replace_existing; then a file or a file link there is replaced itself (never a link's target,
// and only that name of a file with other names), while a directory or a directory link, a
// read-only file or one that is open gives kErrorAccessDenied.
Win32Error RenameEntryByHandle(RawHandle entry, RawHandle directory, const std::wstring& name,
                               bool replace_existing);
// NtCreateFile with the open directory as root directory: opens or creates the file name of that
// directory (one component, letter case ignored; kErrorInvalidName otherwise) as CreateFileW's
// disposition says, with the access, sharing and new attributes given. A link or a directory at
// the name is refused (kErrorAccessDenied) and nothing behind it is reached, so that an elevated
// writer in a folder others can write reaches only a file of that folder. With kCreateNew only a
// new file is made: anything already at the name in any letter case, a file, a directory or a
// link, gives kErrorFileExists (as CreateFileW says) and is left as it is. name is
// zero-terminated and nothing is allocated for it on Windows (the crash filter calls this).
Win32Error CreateFileInDirectory(RawHandle directory, const wchar_t* name,
                                 std::uint32_t desired_access, std::uint32_t share_mode,
                                 std::uint32_t creation_disposition, std::uint32_t attributes,
                                 UniqueHandle* handle);
// NtCreateFile(FILE_CREATE, FILE_DIRECTORY_FILE) with the open directory as root directory: a new
// directory name in that directory (one component, as above), its access list inherited from
// there, opened with the access and sharing given: a caller that holds the new directory against
// a rename or removal shares it without kShareDelete. kErrorAlreadyExists (as CreateDirectoryW
// says) when anything is at the name already in any letter case, a link included.
Win32Error CreateDirectoryInDirectory(RawHandle directory, const std::wstring& name,
                                      std::uint32_t desired_access, std::uint32_t share_mode,
                                      UniqueHandle* handle);
// SetFileInformationByHandle(FileRenameInfo) with the open directory as RootDirectory: the open
// entry (a handle with kAccessDelete; a link is renamed itself) takes the name (one component, as
// above) in that directory, never replacing anything (kErrorAlreadyExists). Neither the entry's
// old path nor the new one is looked up again, so no link on either leads the rename elsewhere.
// kErrorNotSameDevice when the directory is on another volume.
Win32Error RenameEntryIntoDirectory(RawHandle entry, RawHandle directory, const std::wstring& name);
// Attributes, reparse tag and size of the open entry itself.
Win32Error GetFileStatusByHandle(RawHandle file, FileStatus* status);
// The entries of an open directory (a handle with kFileListDirectory), as ListDirectory gives them.
Win32Error ListDirectoryByHandle(RawHandle directory, std::vector<DirectoryEntry>* entries);
// SetFileInformationByHandle(FileBasicInfo): the settable attribute bits of the open entry (a
// handle with kFileWriteAttributes); the directory and reparse-point bits stay as they are.
Win32Error SetFileAttributesByHandle(RawHandle file, std::uint32_t attributes);
// SetFileInformationByHandle(FileDispositionInfoEx with POSIX semantics, else FileDispositionInfo):
// deletes the open entry (a handle with kAccessDelete): a file, an empty directory, or a link
// itself. A read-only entry is refused (kErrorAccessDenied), a directory that still holds entries
// gives kErrorDirNotEmpty. The name goes at once with POSIX semantics, otherwise when the last
// handle to the entry closes.
Win32Error DeleteByHandle(RawHandle file);
// The same for a read-only entry too, without changing it (FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE): only this name goes, and a file with other
// names keeps its attributes under them. kErrorNotSupported where the system cannot (before
// Windows 10 1809, or on a file system without POSIX deletion).
Win32Error DeleteNameIgnoringReadOnly(RawHandle file);
// GetFileInformationByHandle's nNumberOfLinks: how many names (hard links) the open file has; 1
// for a directory.
Win32Error GetLinkCountByHandle(RawHandle file, std::uint32_t* links);
// CreateHardLinkW: a new name link for the existing file, on the same volume (never a directory).
Win32Error CreateHardLinkW(const Path& link, const Path& existing);

// A junction at link pointing at the existing directory target (FSCTL_SET_REPARSE_POINT).
// kErrorNotSupported where the system cannot create one.
Win32Error CreateJunction(const Path& link, const Path& target);
// CreateSymbolicLinkW for a file or a directory target.
Win32Error CreateSymbolicLinkW(const Path& link, const Path& target, bool directory);

}  // namespace platform
