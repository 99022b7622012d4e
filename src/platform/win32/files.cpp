/*
 * Wraps Win32 file and directory calls so that each returns a Win32Error, either kErrorSuccess or
 * the thread's last error, and moves handles as RawHandle or UniqueHandle. GetFileStatus and
 * ListDirectory build a FileStatus from attribute data, and take the reparse tag from a find call
 * because GetFileAttributesExW does not report it. MapFileForReading checks the requested size
 * against the file before it maps anything, and the FileView it fills holds the view until Reset.
 * CreateJunction and CreateSymbolicLinkW create links, remove a half-made one on failure, and turn
 * platform-specific refusals into kErrorNotSupported or kErrorInvalidName.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace platform {
namespace {

// RawHandle carries the HANDLE value unchanged; this casts it back for the Win32 calls.
HANDLE HandleOf(RawHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads the last error straight after the call it reports on, before any later Win32 call can
// overwrite it.
Win32Error Result(BOOL succeeded) { return succeeded ? kErrorSuccess : ::GetLastError(); }

// Builds the status from a find entry alone, so listing a directory costs no extra call per entry.
FileStatus StatusOf(const WIN32_FIND_DATAW& data) {
  FileStatus status;
  status.attributes = data.dwFileAttributes;
  // dwReserved0 holds the reparse tag only when the entry is a reparse point.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) status.reparse_tag = data.dwReserved0;
  // Directories report no meaningful size, so size keeps its default for them.
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    status.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  return status;
}

// The reparse tag of the entry at path, which FindFirstFileW reports without following it.
Win32Error ReparseTagOf(const Path& path, std::uint32_t* tag) {
  // Zeroed so that no stale bytes reach *tag.
  WIN32_FIND_DATAW data{};
  // The path has no wildcard here, so the search matches only that entry; FindExInfoBasic skips
  // the short name.
  HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  // *tag is left untouched on failure.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::FindClose(find);
  *tag = data.dwReserved0;
  return kErrorSuccess;
}

// Accepts only an ASCII letter followed by a colon, as in "C:" or "d:\x"; a UNC path like
// "\\server\share" fails because its second character is a backslash.
bool IsLetterDrivePath(const Path& path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

// INVALID_FILE_ATTRIBUTES is passed back unchanged; a null error pointer skips the error report.
std::uint32_t GetFileAttributesW(const Path& path, Win32Error* error) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (error) *error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : kErrorSuccess;
  return attributes;
}

Win32Error SetFileAttributesW(const Path& path, std::uint32_t attributes) {
  return Result(::SetFileAttributesW(path.c_str(), attributes));
}

// *status is written only after every step succeeds, so on failure the caller's value is left as
// it was.
Win32Error GetFileStatus(const Path& path, FileStatus* status) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ::GetLastError();
  FileStatus result;
  result.attributes = data.dwFileAttributes;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }
  // The tag needs a second call; if the entry vanishes between the two calls, that call's error is
  // returned.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    Win32Error error = ReparseTagOf(path, &result.reparse_tag);
    if (error != kErrorSuccess) return error;
  }
  *status = result;
  return kErrorSuccess;
}

// On failure *handle is left as it was; on success it is reset to the new file.
Win32Error CreateFileW(const wchar_t* path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle) {
  HANDLE file = ::CreateFileW(path, desired_access, share_mode, nullptr, creation_disposition,
                              flags_and_attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  handle->Reset(reinterpret_cast<RawHandle>(file));
  return kErrorSuccess;
}

Win32Error CreateFileW(const Path& path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle) {
  return CreateFileW(path.c_str(), desired_access, share_mode, creation_disposition,
                     flags_and_attributes, handle);
}

// A null OVERLAPPED makes this a synchronous read; *bytes_read is written whether or not the call
// succeeds.
Win32Error ReadFile(RawHandle file, void* buffer, std::uint32_t size, std::uint32_t* bytes_read) {
  DWORD read = 0;
  BOOL succeeded = ::ReadFile(HandleOf(file), buffer, size, &read, nullptr);
  *bytes_read = read;
  return Result(succeeded);
}

Win32Error WriteFile(RawHandle file, const void* data, std::uint32_t size,
                     std::uint32_t* bytes_written) {
  DWORD written = 0;
  BOOL succeeded = ::WriteFile(HandleOf(file), data, size, &written, nullptr);
  *bytes_written = written;
  return Result(succeeded);
}

// The distance may be negative, and method chooses its origin; new_position may be null when only
// the move matters.
Win32Error SetFilePointerEx(RawHandle file, std::int64_t distance, std::uint32_t method,
                            std::uint64_t* new_position) {
  LARGE_INTEGER move{};
  move.QuadPart = distance;
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(HandleOf(file), move, &at, method)) return ::GetLastError();
  if (new_position) *new_position = static_cast<std::uint64_t>(at.QuadPart);
  return kErrorSuccess;
}

Win32Error FlushFileBuffers(RawHandle file) { return Result(::FlushFileBuffers(HandleOf(file))); }

Win32Error GetFileSizeEx(RawHandle file, std::uint64_t* size) {
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(HandleOf(file), &value)) return ::GetLastError();
  *size = static_cast<std::uint64_t>(value.QuadPart);
  return kErrorSuccess;
}

// size_ of zero means no view was mapped, because an empty view is handed out without mapping
// anything; unmapping is skipped for that case.
void FileView::Reset() {
  if (size_ != 0) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

// Resetting first means that every failure below leaves the view empty.
Win32Error MapFileForReading(RawHandle file, std::uint64_t size, FileView* view) {
  view->Reset();
  std::uint64_t file_size = 0;
  Win32Error error = GetFileSizeEx(file, &file_size);
  if (error != kErrorSuccess) return error;
  // A read-only view cannot extend past the end of the file, so a larger size is refused before
  // any mapping is made.
  if (size > file_size) return kErrorInvalidParameter;
  // A mapping of an empty file is refused; an empty view needs none.
  if (size == 0) return kErrorSuccess;
  // A maximum size of 0 and 0 sizes the section to the whole current file; only size bytes of it
  // are mapped below.
  HANDLE section = ::CreateFileMappingW(HandleOf(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return ::GetLastError();
  // The view holds the section (and the file) for as long as it is mapped.
  const void* data = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  // The error is captured before CloseHandle, which could overwrite the last error.
  error = data != nullptr ? kErrorSuccess : ::GetLastError();
  ::CloseHandle(section);
  if (error != kErrorSuccess) return error;
  view->data_ = static_cast<const char*>(data);
  view->size_ = static_cast<std::size_t>(size);
  return kErrorSuccess;
}

// The volume serial and file index together identify a file, so two paths that give the same pair
// name the same file, for example hard links.
Win32Error GetFileIdentityByHandle(RawHandle file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) return ::GetLastError();
  identity->volume_serial = information.dwVolumeSerialNumber;
  identity->file_index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                         information.nFileIndexLow;
  return kErrorSuccess;
}

Win32Error CopyFileW(const Path& from, const Path& to, bool fail_if_exists) {
  return Result(::CopyFileW(from.c_str(), to.c_str(), fail_if_exists ? TRUE : FALSE));
}

Win32Error MoveFileExW(const Path& from, const Path& to, std::uint32_t flags) {
  return Result(::MoveFileExW(from.c_str(), to.c_str(), flags));
}

Win32Error DeleteFileAtRestart(const Path& path) {
  return Result(::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
}

// Keeps no backup copy of the replaced file.
Win32Error ReplaceFileW(const Path& replaced, const Path& replacement, std::uint32_t flags) {
  return Result(::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr, flags, nullptr,
                               nullptr));
}

Win32Error DeleteFileW(const Path& path) { return Result(::DeleteFileW(path.c_str())); }

Win32Error CreateHardLinkW(const Path& link, const Path& existing) {
  return Result(::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr));
}

Win32Error CreateDirectoryW(const Path& path) {
  return Result(::CreateDirectoryW(path.c_str(), nullptr));
}

Win32Error RemoveDirectoryW(const Path& path) { return Result(::RemoveDirectoryW(path.c_str())); }

// Clears entries before the search, so every error return leaves the list empty.
Win32Error ListDirectory(const Path& directory, std::vector<DirectoryEntry>* entries) {
  Path pattern = directory;
  // "C:\" already ends in a backslash and stays as it is; "C:\dir" becomes "C:\dir\*".
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  entries->clear();
  if (find == INVALID_HANDLE_VALUE) {
    Win32Error error = ::GetLastError();
    // A drive root has no "." or "..", so an empty one matches nothing at all.
    if (error == ERROR_FILE_NOT_FOUND) return kErrorSuccess;
    // Windows names a file used as a directory ERROR_DIRECTORY; Wine says the name is invalid.
    DWORD attributes = ::GetFileAttributesW(directory.c_str());
    // When the attribute call fails too, or the path is a directory, the search error is returned
    // as it came.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return kErrorDirectory;
    }
    return error;
  }
  Win32Error error = kErrorSuccess;
  // The entry already delivered by FindFirstFileExW is handled before FindNextFileW is first
  // called.
  for (;;) {
    if (std::wcscmp(data.cFileName, L".") != 0 && std::wcscmp(data.cFileName, L"..") != 0) {
      entries->push_back(DirectoryEntry{data.cFileName, StatusOf(data)});
    }
    if (!::FindNextFileW(find, &data)) {
      error = ::GetLastError();
      break;
    }
  }
  ::FindClose(find);
  // ERROR_NO_MORE_FILES is the normal end; any other stop discards the partial list.
  if (error != ERROR_NO_MORE_FILES) {
    entries->clear();
    return error;
  }
  return kErrorSuccess;
}

Win32Error CreateJunction(const Path& link, const Path& target) {
  Path full_target;
  Win32Error error = GetFullPathNameW(target, &full_target);
  if (error != kErrorSuccess) return error;
  // Drops a "\\?\" prefix: "\\?\C:\t" becomes "C:\t" and can then pass the drive-letter check.
  if (full_target.rfind(L"\\\\?\\", 0) == 0) full_target.erase(0, 4);
  // Only targets on a drive letter are built; UNC and device paths give kErrorInvalidName.
  if (!IsLetterDrivePath(full_target)) return kErrorInvalidName;
  // A mount point names its target in NT form; the print name is what tools show.
  const Path substitute = L"\\??\\" + full_target;
  const Path& print = full_target;

  // REPARSE_DATA_BUFFER's MountPointReparseBuffer: tag, data length, reserved, then four
  // offsets and lengths (bytes) into a path buffer holding both names, each zero-terminated.
  const size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
  const size_t print_bytes = print.size() * sizeof(wchar_t);
  // Room for both names and one zero after each: 16 + 8 + 4 = 28 bytes in the example.
  const size_t path_buffer_bytes = substitute_bytes + print_bytes + 2 * sizeof(wchar_t);
  // Four USHORT offset and length fields come before the path buffer: 8 + 28 = 36 in the example,
  // for a 44-byte buffer.
  const size_t data_length = 4 * sizeof(USHORT) + path_buffer_bytes;
  // The 8-byte header (a 4-byte tag, a 2-byte length and 2 reserved bytes) plus the data must fit
  // the system limit; this also keeps every length within a USHORT.
  if (data_length > MAXIMUM_REPARSE_DATA_BUFFER_SIZE - 8) return kErrorInvalidName;
  std::vector<unsigned char> buffer(8 + data_length, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  // In order: data length, reserved, substitute offset 0, substitute length, print offset just
  // past the substitute and its zero, print length; the lengths leave out the zeros.
  const USHORT fields[6] = {static_cast<USHORT>(data_length),
                            0,
                            0,
                            static_cast<USHORT>(substitute_bytes),
                            static_cast<USHORT>(substitute_bytes + sizeof(wchar_t)),
                            static_cast<USHORT>(print_bytes)};
  std::memcpy(buffer.data(), &tag, sizeof tag);
  // The data length sits at byte 4 and the reserved field at byte 6, followed by the offsets and
  // lengths in bytes 8 to 15.
  std::memcpy(buffer.data() + 4, fields, sizeof fields);
  // The path buffer starts at byte 16; both zero terminators come from the zero-filled vector.
  std::memcpy(buffer.data() + 16, substitute.data(), substitute_bytes);
  std::memcpy(buffer.data() + 16 + substitute_bytes + sizeof(wchar_t), print.data(), print_bytes);

  // The link must not exist yet; the reparse point is set on the empty directory created here.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory, and FILE_FLAG_OPEN_REPARSE_POINT
  // opens the entry itself rather than anything it points to.
  HANDLE directory = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
  // Removes the directory just created, so a failed call leaves nothing at link.
  if (directory == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    ::RemoveDirectoryW(link.c_str());
    return error;
  }
  DWORD returned = 0;
  BOOL set = ::DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, buffer.data(),
                               static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  error = set ? kErrorSuccess : ::GetLastError();
  ::CloseHandle(directory);
  // On failure the directory is removed only after its handle has been closed.
  if (error == kErrorSuccess) return kErrorSuccess;
  ::RemoveDirectoryW(link.c_str());
  // File systems without reparse points (FAT, some network shares) refuse the control code
  // itself rather than the data.
  if (error == ERROR_INVALID_FUNCTION) return kErrorNotSupported;
  return error;
}

// The target is stored as given, so a relative target is resolved against the link's location when
// the link is used.
Win32Error CreateSymbolicLinkW(const Path& link, const Path& target, bool directory) {
  const DWORD kind = directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  BOOL created = ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                       kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Systems older than developer-mode links reject the unprivileged flag itself.
  if (!created && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    created = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind);
  }
  if (!created) return ::GetLastError();
  // Wine answers success without creating anything; a caller must not build on a link that
  // is not there.
  DWORD attributes = ::GetFileAttributesW(link.c_str());
  // Checks that an entry carrying a reparse point is actually present at link.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return kErrorNotSupported;
  }
  return kErrorSuccess;
}

}  // namespace platform
