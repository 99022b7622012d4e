// Work on entries through their handles. The relative open is NtCreateFile's: the Win32 API has
// no way to open a name relative to a directory handle. ntdll is in every process already, so
// its exports are taken from the loaded module and nothing is searched for.

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG,
                                              ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(NTAPI*)(NTSTATUS);
using NtSetInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                      FILE_INFORMATION_CLASS);

template <typename Function>
Function NtdllFunction(const char* name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

HANDLE HandleOf(RawHandle handle) { return reinterpret_cast<HANDLE>(handle); }

Win32Error Result(BOOL succeeded) { return succeeded ? kErrorSuccess : ::GetLastError(); }

bool IsSingleName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/") == std::wstring::npos;
}

// The attribute bits FileBasicInfo may set on any entry.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// FileDispositionInfoEx, which the headers name only for builds that target Windows 10.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE (Windows 10 1809), named for the same reason.
constexpr DWORD kDispositionIgnoreReadOnly = 0x00000010;

// NtCreateFile of the name (length wide characters, not zero-terminated) relative to the open
// directory. *status is the call's own status, for a caller that tells some apart; the result is
// the status as a Win32 error. Nothing is allocated.
Win32Error CreateRelative(RawHandle directory, const wchar_t* name, std::size_t length,
                          ACCESS_MASK access, ULONG attributes, ULONG share, ULONG disposition,
                          ULONG options, HANDLE* opened, NTSTATUS* status) {
  static const auto nt_create_file = NtdllFunction<NtCreateFileFunction>("NtCreateFile");
  static const auto to_dos_error =
      NtdllFunction<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
  if (nt_create_file == nullptr || to_dos_error == nullptr) return ERROR_PROC_NOT_FOUND;
  if (length * sizeof(wchar_t) > 0xFFFE) return kErrorInvalidName;
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name);
  object_name.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;
  object.RootDirectory = HandleOf(directory);
  object.ObjectName = &object_name;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  *opened = nullptr;
  *status = nt_create_file(opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return *status < 0 ? to_dos_error(*status) : kErrorSuccess;
}

// One name of the open directory, opened or created as disposition says with the sharing given;
// a link is opened itself, never followed.
Win32Error EntryOfDirectory(RawHandle directory, const std::wstring& name, ACCESS_MASK access,
                            ULONG attributes, ULONG share, ULONG disposition, ULONG options,
                            UniqueHandle* handle) {
  if (!handle) return kErrorInvalidParameter;
  if (!IsSingleName(name)) return kErrorInvalidName;
  HANDLE opened = nullptr;
  NTSTATUS status = 0;
  const Win32Error error = CreateRelative(
      directory, name.c_str(), name.size(), access, attributes, share, disposition,
      options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, &opened, &status);
  if (error != kErrorSuccess) return error;
  handle->Reset(reinterpret_cast<RawHandle>(opened));
  return kErrorSuccess;
}

}  // namespace

Win32Error OpenEntryInDirectory(RawHandle directory, const std::wstring& name,
                                std::uint32_t desired_access, UniqueHandle* handle) {
  return EntryOfDirectory(directory, name, desired_access, 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0,
                          handle);
}

Win32Error CreateDirectoryInDirectory(RawHandle directory, const std::wstring& name,
                                      std::uint32_t desired_access, std::uint32_t share_mode,
                                      UniqueHandle* handle) {
  const Win32Error error = EntryOfDirectory(directory, name, desired_access, FILE_ATTRIBUTE_NORMAL,
                                            share_mode, FILE_CREATE, FILE_DIRECTORY_FILE, handle);
  // STATUS_OBJECT_NAME_COLLISION reads as ERROR_ALREADY_EXISTS, as CreateDirectoryW says it; a
  // file system that names it ERROR_FILE_EXISTS means the same.
  return error == ERROR_FILE_EXISTS ? kErrorAlreadyExists : error;
}

Win32Error CreateFileInDirectory(RawHandle directory, const wchar_t* name,
                                 std::uint32_t desired_access, std::uint32_t share_mode,
                                 std::uint32_t creation_disposition, std::uint32_t attributes,
                                 UniqueHandle* handle) {
  if (!handle || name == nullptr) return kErrorInvalidParameter;
  ULONG disposition = 0;
  switch (creation_disposition) {
    case kCreateNew: disposition = FILE_CREATE; break;
    case kCreateAlways: disposition = FILE_OVERWRITE_IF; break;
    case kOpenExisting: disposition = FILE_OPEN; break;
    case kOpenAlways: disposition = FILE_OPEN_IF; break;
    case kTruncateExisting: disposition = FILE_OVERWRITE; break;
    default: return kErrorInvalidParameter;
  }
  // Checked by hand rather than through a std::wstring: nothing is allocated here.
  std::size_t length = 0;
  while (name[length] != L'\0') {
    if (name[length] == L'\\' || name[length] == L'/') return kErrorInvalidName;
    ++length;
  }
  if (length == 0 || (name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.')))) {
    return kErrorInvalidName;
  }
  HANDLE opened = nullptr;
  NTSTATUS status = 0;
  const Win32Error error = CreateRelative(
      directory, name, length, desired_access | FILE_READ_ATTRIBUTES,
      attributes & 0xFFFF & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), share_mode,
      disposition, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &opened, &status);
  // STATUS_FILE_IS_A_DIRECTORY: a junction or a directory at the name, refused like a link; for
  // a new file it only says that the name is taken, whichever check the file system made first.
  constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
  if (status == kStatusFileIsADirectory) {
    return creation_disposition == kCreateNew ? kErrorFileExists : kErrorAccessDenied;
  }
  // STATUS_OBJECT_NAME_COLLISION reads as ERROR_ALREADY_EXISTS; CreateFileW says
  // ERROR_FILE_EXISTS for a new file whose name is taken, and so does this.
  if (error == ERROR_ALREADY_EXISTS && creation_disposition == kCreateNew) return kErrorFileExists;
  if (error != kErrorSuccess) return error;
  UniqueHandle file(reinterpret_cast<RawHandle>(opened));
  // A file symbolic link was opened itself, never followed; it is still not the file asked for.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)) {
    return ::GetLastError();
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kErrorAccessDenied;
  *handle = std::move(file);
  return kErrorSuccess;
}

Win32Error RenameEntryByHandle(RawHandle entry, RawHandle directory, const std::wstring& name,
                               bool replace_existing) {
  if (!IsSingleName(name)) return kErrorInvalidName;
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  if (name_bytes > 0xFFFE) return kErrorInvalidName;
  // FILE_RENAME_INFO ends in the name; DWORD-aligned storage, with room for a terminator.
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = replace_existing ? TRUE : FALSE;
  info->RootDirectory = HandleOf(directory);
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.c_str(), name_bytes);
  // NtSetInformationFile takes the name as given, relative to RootDirectory; some systems'
  // SetFileInformationByHandle first turn it into a full path, which the root then refuses.
  static const auto set_information =
      NtdllFunction<NtSetInformationFileFunction>("NtSetInformationFile");
  static const auto to_dos_error =
      NtdllFunction<RtlNtStatusToDosErrorFunction>("RtlNtStatusToDosError");
  if (set_information == nullptr || to_dos_error == nullptr) return ERROR_PROC_NOT_FOUND;
  constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = set_information(HandleOf(entry), &io, info, static_cast<ULONG>(size),
                                          kFileRenameInformation);
  const Win32Error error = status < 0 ? to_dos_error(status) : kErrorSuccess;
  return error == ERROR_FILE_EXISTS ? kErrorAlreadyExists : error;
}

Win32Error RenameEntryIntoDirectory(RawHandle entry, RawHandle directory, const std::wstring& name) {
  return RenameEntryByHandle(entry, directory, name, false);
}

Win32Error GetFileStatusByHandle(RawHandle file, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) return ::GetLastError();
  FileStatus result;
  result.attributes = information.dwFileAttributes;
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result.size =
        (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(HandleOf(file), FileAttributeTagInfo, &tag, sizeof tag)) {
      return ::GetLastError();
    }
    result.reparse_tag = tag.ReparseTag;
  }
  *status = result;
  return kErrorSuccess;
}

Win32Error ListDirectoryByHandle(RawHandle directory, std::vector<DirectoryEntry>* entries) {
  // DWORD-aligned, as the records in it are.
  std::vector<DWORD> buffer(16 * 1024);
  std::vector<DirectoryEntry> found;
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(HandleOf(directory), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(DWORD)))) {
      const Win32Error error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      return error;
    }
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        FileStatus status;
        status.attributes = record->FileAttributes;
        // For a reparse point the extended-attribute size field holds its tag.
        if (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          status.reparse_tag = record->EaSize;
        }
        if (!(record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
          status.size = static_cast<std::uint64_t>(record->EndOfFile.QuadPart);
        }
        found.push_back(DirectoryEntry{std::move(name), status});
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
  *entries = std::move(found);
  return kErrorSuccess;
}

Win32Error SetFileAttributesByHandle(RawHandle file, std::uint32_t attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = attributes & kSettableAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return Result(::SetFileInformationByHandle(HandleOf(file), FileBasicInfo, &basic, sizeof basic));
}

Win32Error DeleteByHandle(RawHandle file) {
  FILE_DISPOSITION_INFO_EX posix{};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (::SetFileInformationByHandle(HandleOf(file), kFileDispositionInfoEx, &posix, sizeof posix)) {
    return kErrorSuccess;
  }
  const Win32Error error = ::GetLastError();
  // Before Windows 10 1607, and on file systems without POSIX deletion, the older class does.
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_NOT_SUPPORTED) {
    return error;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return Result(::SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition,
                                             sizeof disposition));
}

Win32Error DeleteNameIgnoringReadOnly(RawHandle file) {
  FILE_DISPOSITION_INFO_EX posix{};
  posix.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(HandleOf(file), kFileDispositionInfoEx, &posix, sizeof posix)) {
    return kErrorSuccess;
  }
  const Win32Error error = ::GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
      error == ERROR_NOT_SUPPORTED) {
    return kErrorNotSupported;
  }
  return error;
}

Win32Error GetLinkCountByHandle(RawHandle file, std::uint32_t* links) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(HandleOf(file), &information)) return ::GetLastError();
  *links = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1
                                                                      : information.nNumberOfLinks;
  return kErrorSuccess;
}

}  // namespace platform
