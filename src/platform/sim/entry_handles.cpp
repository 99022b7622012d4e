// Work on entries through their handles. A handle's descriptor keeps pointing at the same host
// entry whatever happens to the names around it, so acting on the descriptor behaves as Windows
// does for a handle: a folder renamed away is still the one acted on, and a link put in its place
// is never reached. What an entry is comes from its descriptor; a name is changed through the
// descriptor of the folder it was opened in while that name still leads to the entry, and
// otherwise through the path /proc/self/fd gives for the descriptor now. Windows names (for
// fault patterns, listing hooks and attribute notes) are found only when something asks.

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/files.h"
#include "platform/sim/access_control.h"
#include "platform/sim/change_points.h"
#include "platform/sim/errors.h"
#include "platform/sim/faults.h"
#include "platform/sim/file_status.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/text.h"

namespace platform {
namespace {

using sim::internal::EntryKind;
using sim::internal::ErrorFromErrno;
using sim::internal::FileObject;
using sim::internal::HostEntry;
using sim::internal::InjectedFault;
using sim::internal::ReadEntry;

std::shared_ptr<FileObject> FileOf(RawHandle handle) {
  auto object = sim::internal::FindHandle(handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  return file && !(*file)->pipe ? *file : nullptr;
}

// Where the descriptor's entry is now on the host; empty once it has been deleted.
std::string PresentHostPath(const FileObject& file) {
  char where[4096];
  const std::string fd_link = "/proc/self/fd/" + std::to_string(file.fd);
  const ssize_t length = readlink(fd_link.c_str(), where, sizeof where);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof where) return std::string();
  std::string host(where, static_cast<size_t>(length));
  const HostEntry entry = ReadEntry(host);
  return entry.kind != EntryKind::kMissing && entry.identity == file.identity ? host
                                                                              : std::string();
}

// The Windows name of where the handle's entry is now, for any handle; the name it was opened by
// once it is gone.
std::wstring NameNow(const FileObject& file) {
  const std::string host = PresentHostPath(file);
  std::wstring windows = host.empty() ? std::wstring() : sim::internal::WindowsPathOfHost(host);
  return windows.empty() ? file.windows_path : windows;
}

// A handle's entry as it is now.
struct Located {
  std::shared_ptr<FileObject> file;
  HostEntry entry;
};

// kErrorFileNotFound once the handle's entry has been deleted.
Win32Error Locate(RawHandle handle, Located* located) {
  located->file = FileOf(handle);
  if (!located->file) return kErrorInvalidHandle;
  if (located->file->link) {
    // A link's descriptor cannot tell its kind of link: its text is read by its present name.
    const std::string host = PresentHostPath(*located->file);
    if (host.empty()) return kErrorFileNotFound;
    located->entry = ReadEntry(host);
  } else {
    located->entry = sim::internal::ReadEntryAt(located->file->fd, "");
  }
  if (located->entry.kind == EntryKind::kMissing || located->entry.st.st_nlink == 0 ||
      located->entry.identity != located->file->identity) {
    return kErrorFileNotFound;
  }
  return kErrorSuccess;
}

// A drive folder may be a host link (to a bigger disk), so it is compared by identity; only the
// machine's own drives can be one.
bool IsDriveFolder(const HostEntry& entry) {
  if (!entry.IsDirectory() || entry.IsLink()) return false;
  for (const sim::DriveOptions& drive : sim::internal::Config()->drives) {
    struct stat st{};
    if (stat(sim::internal::DriveFolder(drive.letter).c_str(), &st) == 0 &&
        st.st_dev == entry.st.st_dev && st.st_ino == entry.st.st_ino) {
      return true;
    }
  }
  return false;
}

// The folder the entry was opened in, while the name it was opened by still leads to it.
std::shared_ptr<FileObject> HoldingFolder(const FileObject& file) {
  std::shared_ptr<FileObject> parent = file.parent.lock();
  sim::internal::FileIdentity there;
  if (!parent || !sim::internal::IdentityAt(parent->fd, file.name_in_parent.c_str(), &there) ||
      there != file.identity) {
    return nullptr;
  }
  return parent;
}

bool IsSingleName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"\\/") == std::wstring::npos;
}

// A listing of the directory behind the descriptor from its first entry, leaving the descriptor
// as it is.
Win32Error OpenListing(int directory_fd, DIR** dir) {
  const int fd = dup(directory_fd);
  if (fd < 0) return ErrorFromErrno(errno);
  *dir = fdopendir(fd);
  if (!*dir) {
    close(fd);
    return ErrorFromErrno(errno);
  }
  rewinddir(*dir);
  return kErrorSuccess;
}

// The entry stored under exactly name, when there is one: the usual case, which costs no listing.
bool FindExactName(int directory_fd, const std::wstring& name, std::string* stored,
                   HostEntry* entry) {
  *stored = sim::internal::ToUtf8(name);
  *entry = sim::internal::ReadEntryAt(directory_fd, stored->c_str());
  return entry->kind != EntryKind::kMissing;
}

// The stored name of the directory's entry that matches name, letter case ignored, and what it is.
Win32Error FindStoredName(int directory_fd, const std::wstring& name, std::string* stored,
                          HostEntry* entry) {
  if (FindExactName(directory_fd, name, stored, entry)) return kErrorSuccess;
  DIR* dir = nullptr;
  Win32Error error = OpenListing(directory_fd, &dir);
  if (error != kErrorSuccess) return error;
  const std::wstring wanted = sim::internal::Folded(name);
  error = kErrorFileNotFound;
  while (dirent* item = readdir(dir)) {
    const std::string host_name = item->d_name;
    if (host_name == "." || host_name == "..") continue;
    if (sim::internal::Folded(sim::internal::FromUtf8(host_name)) == wanted) {
      *stored = host_name;
      *entry = sim::internal::ReadEntryAt(directory_fd, host_name.c_str());
      error = entry->kind == EntryKind::kMissing ? kErrorFileNotFound : kErrorSuccess;
      break;
    }
  }
  closedir(dir);
  return error;
}

int OpenFlagsFor(const HostEntry& entry, std::uint32_t may) {
  if (entry.IsLink()) return O_PATH | O_NOFOLLOW | O_CLOEXEC;
  if (entry.IsDirectory()) return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const bool reads = (may & sim::internal::kMayRead) != 0;
  const bool writes = (may & (sim::internal::kMayWrite | sim::internal::kMayAppend)) != 0;
  if (writes) return (reads ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC;
  return (reads ? O_RDONLY : O_PATH) | O_NOFOLLOW | O_CLOEXEC;
}

}  // namespace

Win32Error OpenEntryInDirectory(RawHandle directory, const std::wstring& name,
                                std::uint32_t desired_access, UniqueHandle* handle) {
  if (!handle) return kErrorInvalidParameter;
  Located parent;
  parent.file = FileOf(directory);
  if (!parent.file) return kErrorInvalidHandle;
  if (!IsSingleName(name)) return kErrorInvalidName;
  // A name found in the folder shows that the folder is still a directory that was not deleted
  // (a deleted one holds nothing), which is all its status would tell: only a miss reads it.
  std::string stored;
  HostEntry entry;
  const bool found = FindExactName(parent.file->fd, name, &stored, &entry);
  Win32Error error = kErrorSuccess;
  if (!found) {
    error = Locate(directory, &parent);
    if (error != kErrorSuccess) return error;
    if (!parent.entry.IsDirectory() || parent.entry.IsLink()) return kErrorDirectory;
  }
  error = InjectedFault("create_file", [&] { return NameNow(*parent.file) + L"\\" + name; });
  if (error != kErrorSuccess) return error;
  if (!found) {
    error = FindStoredName(parent.file->fd, name, &stored, &entry);
    if (error != kErrorSuccess) return error;
  }
  const std::uint32_t may = sim::internal::MayOf(desired_access);
  if ((may & (sim::internal::kMayWrite | sim::internal::kMayAppend)) &&
      (entry.IsDirectory() || sim::internal::IsReadOnly(entry))) {
    return kErrorAccessDenied;
  }
  error = sim::internal::SharingConflict(entry.identity, may, kShareAll);
  if (error != kErrorSuccess) return error;

  const int fd = openat(parent.file->fd, stored.c_str(), OpenFlagsFor(entry, may));
  if (fd < 0) return ErrorFromErrno(errno);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->windows_path = parent.file->windows_path + L"\\" + sim::internal::FromUtf8(stored);
  file->parent = parent.file;
  file->name_in_parent = stored;
  file->drive = parent.file->drive;
  file->may = may;
  file->share = kShareAll;
  file->directory = entry.IsDirectory();
  file->link = entry.IsLink();
  sim::internal::IdentityOfDescriptor(fd, &file->identity);
  if (file->identity != entry.identity) return kErrorFileNotFound;  // replaced while opening
  handle->Reset(sim::internal::AddHandle(std::move(file)));
  return kErrorSuccess;
}

namespace {

// Every new file and folder is runnable on the host as written, as by CreateFileW.
constexpr mode_t kNewEntryMode = 0777;

// The open folder a new or renamed entry goes into: a real directory that still exists.
Win32Error LocateFolder(RawHandle directory, Located* folder) {
  const Win32Error error = Locate(directory, folder);
  if (error != kErrorSuccess) return error;
  return folder->entry.IsDirectory() && !folder->entry.IsLink() ? kErrorSuccess : kErrorDirectory;
}

bool IsOpenAnywhere(const sim::internal::FileIdentity& identity) {
  for (const auto& open : sim::internal::OpenFiles()) {
    if (open->identity == identity) return true;
  }
  return false;
}

}  // namespace

Win32Error RenameEntryByHandle(RawHandle entry, RawHandle directory, const std::wstring& name,
                               bool replace_existing) {
  if (!IsSingleName(name)) return kErrorInvalidName;
  Located source;
  Win32Error error = Locate(entry, &source);
  if (error != kErrorSuccess) return error;
  if (!(source.file->may & sim::internal::kMayDelete)) return kErrorAccessDenied;
  Located folder;
  error = LocateFolder(directory, &folder);
  if (error != kErrorSuccess) return error;
  FileObject& object = *source.file;
  const std::wstring windows = NameNow(*folder.file) + L"\\" + name;
  error = InjectedFault("move", NameNow(object), windows);
  if (error != kErrorSuccess) return error;
  if (object.drive != folder.file->drive) return kErrorNotSameDevice;
  if (IsDriveFolder(source.entry)) return kErrorAccessDenied;
  if (source.entry.IsDirectory() && !source.entry.IsLink()) {
    error = sim::internal::OpenBelowConflict(PresentHostPath(object));
    if (error != kErrorSuccess) return error;
  }

  std::string stored;
  HostEntry existing;
  error = FindStoredName(folder.file->fd, name, &stored, &existing);
  const bool found = error == kErrorSuccess;
  const bool replacing = found && existing.identity != source.entry.identity;
  if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  if (replacing) {
    if (!replace_existing) return kErrorAlreadyExists;
    if (existing.IsDirectory() || source.entry.IsDirectory() ||
        sim::internal::IsReadOnly(existing) || IsOpenAnywhere(existing.identity)) {
      return kErrorAccessDenied;
    }
  }
  sim::internal::MachineChange("move", windows);
  const std::string wanted = sim::internal::ToUtf8(name);
  int from_fd = AT_FDCWD;
  std::string from;
  if (std::shared_ptr<FileObject> holder = HoldingFolder(object)) {
    from_fd = holder->fd;
    from = object.name_in_parent;
  } else {
    from = PresentHostPath(object);
    if (from.empty()) return kErrorFileNotFound;
  }
  // A name that differs only in letter case is the same entry on Windows: it goes first, so that
  // the entry takes exactly the name asked for.
  if (replacing && stored != wanted && unlinkat(folder.file->fd, stored.c_str(), 0) != 0) {
    return ErrorFromErrno(errno);
  }
  // Nothing that arrived at the name since it was looked up is replaced.
  if (renameat2(from_fd, from.c_str(), folder.file->fd, wanted.c_str(),
                found ? 0 : RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(errno);
  }
  if (replacing && existing.st.st_nlink <= 1) {
    sim::internal::RecordAttributes(existing.identity, std::nullopt, std::wstring());
  }
  object.parent = folder.file;
  object.name_in_parent = wanted;
  object.windows_path = folder.file->windows_path + L"\\" + name;
  return kErrorSuccess;
}

Win32Error CreateFileInDirectory(RawHandle directory, const wchar_t* name,
                                 std::uint32_t desired_access, std::uint32_t share_mode,
                                 std::uint32_t creation_disposition, std::uint32_t attributes,
                                 UniqueHandle* handle) {
  if (!handle || !name || creation_disposition < kCreateNew ||
      creation_disposition > kTruncateExisting) {
    return kErrorInvalidParameter;
  }
  const std::wstring wanted(name);
  if (!IsSingleName(wanted)) return kErrorInvalidName;
  Located parent;
  Win32Error error = LocateFolder(directory, &parent);
  if (error != kErrorSuccess) return error;
  error = InjectedFault("create_file", [&] { return NameNow(*parent.file) + L"\\" + wanted; });
  if (error != kErrorSuccess) return error;
  std::string stored;
  HostEntry entry;
  error = FindStoredName(parent.file->fd, wanted, &stored, &entry);
  if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  const bool exists = error == kErrorSuccess;
  const std::uint32_t may = sim::internal::MayOf(desired_access);
  const bool writes = (may & (sim::internal::kMayWrite | sim::internal::kMayAppend)) != 0;
  const bool truncates =
      creation_disposition == kCreateAlways || creation_disposition == kTruncateExisting;
  int flags = O_CLOEXEC | O_NOFOLLOW;
  if (exists) {
    // FILE_CREATE: a taken name is a collision, whatever has it.
    if (creation_disposition == kCreateNew) return kErrorFileExists;
    if (entry.IsLink() || entry.IsDirectory()) return kErrorAccessDenied;
    if ((writes || truncates) && sim::internal::IsReadOnly(entry)) return kErrorAccessDenied;
    error = sim::internal::SharingConflict(entry.identity, may, share_mode);
    if (error != kErrorSuccess) return error;
    if (truncates) flags |= O_TRUNC;
  } else {
    if (creation_disposition == kOpenExisting || creation_disposition == kTruncateExisting) {
      return kErrorFileNotFound;
    }
    stored = sim::internal::ToUtf8(wanted);
    flags |= O_CREAT | O_EXCL;
  }
  if ((may & sim::internal::kMayRead) && writes) {
    flags |= O_RDWR;
  } else if (writes || truncates) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if ((may & sim::internal::kMayAppend) && !(may & sim::internal::kMayWrite)) flags |= O_APPEND;
  const std::wstring windows = NameNow(*parent.file) + L"\\" + sim::internal::FromUtf8(stored);
  if (!exists || truncates) sim::internal::MachineChange("create_file", windows);
  const int fd = openat(parent.file->fd, stored.c_str(), flags, kNewEntryMode);
  if (fd < 0) return errno == ELOOP ? kErrorAccessDenied : ErrorFromErrno(errno);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->windows_path = windows;
  file->parent = parent.file;
  file->name_in_parent = stored;
  file->drive = parent.file->drive;
  file->may = may;
  file->share = share_mode;
  sim::internal::IdentityOfDescriptor(fd, &file->identity);
  if (!exists || creation_disposition == kCreateAlways) {
    // A new (or superseded) file takes the attributes asked for, with the archive bit.
    const std::string host = "/proc/self/fd/" + std::to_string(fd);
    HostEntry created = sim::internal::ReadEntryAt(fd, "");
    created.identity = file->identity;
    sim::internal::ApplyAttributes(created, host, (attributes & 0xFFFF) | kAttributeArchive,
                                   windows);
  }
  handle->Reset(sim::internal::AddHandle(std::move(file)));
  if (!exists) sim::internal::RecordCreator(windows);
  return kErrorSuccess;
}

Win32Error CreateDirectoryInDirectory(RawHandle directory, const std::wstring& name,
                                      std::uint32_t desired_access, std::uint32_t share_mode,
                                      UniqueHandle* handle) {
  if (!handle) return kErrorInvalidParameter;
  if (!IsSingleName(name)) return kErrorInvalidName;
  Located parent;
  Win32Error error = LocateFolder(directory, &parent);
  if (error != kErrorSuccess) return error;
  const std::wstring windows = NameNow(*parent.file) + L"\\" + name;
  error = InjectedFault("create_directory", windows);
  if (error != kErrorSuccess) return error;
  std::string stored;
  HostEntry entry;
  error = FindStoredName(parent.file->fd, name, &stored, &entry);
  if (error == kErrorSuccess) return kErrorAlreadyExists;
  if (error != kErrorFileNotFound) return error;
  sim::internal::MachineChange("create_directory", windows);
  stored = sim::internal::ToUtf8(name);
  if (mkdirat(parent.file->fd, stored.c_str(), kNewEntryMode) != 0) {
    return errno == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(errno);
  }
  // Held as made: the handle is the new directory's, whatever is put at its name afterwards.
  const int fd =
      openat(parent.file->fd, stored.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  auto folder = std::make_shared<FileObject>();
  folder->fd = fd;
  folder->windows_path = parent.file->windows_path + L"\\" + name;
  folder->parent = parent.file;
  folder->name_in_parent = stored;
  folder->drive = parent.file->drive;
  folder->may = sim::internal::MayOf(desired_access);
  folder->share = share_mode;
  folder->directory = true;
  sim::internal::IdentityOfDescriptor(fd, &folder->identity);
  handle->Reset(sim::internal::AddHandle(std::move(folder)));
  sim::internal::RecordCreator(windows);
  return kErrorSuccess;
}

Win32Error RenameEntryIntoDirectory(RawHandle entry, RawHandle directory, const std::wstring& name) {
  return RenameEntryByHandle(entry, directory, name, false);
}

Win32Error GetFileStatusByHandle(RawHandle file, FileStatus* status) {
  Located located;
  Win32Error error = Locate(file, &located);
  if (error != kErrorSuccess) return error;
  *status = sim::internal::StatusOf(located.entry, IsDriveFolder(located.entry));
  return kErrorSuccess;
}

Win32Error ListDirectoryByHandle(RawHandle directory, std::vector<DirectoryEntry>* entries) {
  Located located;
  Win32Error error = Locate(directory, &located);
  if (error != kErrorSuccess) return error;
  if (!located.entry.IsDirectory() || located.entry.IsLink()) return kErrorDirectory;
  if (!(located.file->may & sim::internal::kMayRead)) return kErrorAccessDenied;
  const FileObject& folder = *located.file;
  auto windows = [&folder] { return NameNow(folder); };
  error = InjectedFault("list_directory", windows);
  if (error != kErrorSuccess) return error;
  DIR* dir = nullptr;
  error = OpenListing(folder.fd, &dir);
  if (error != kErrorSuccess) return error;
  std::vector<DirectoryEntry> found;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    HostEntry child = sim::internal::ReadEntryAt(folder.fd, name.c_str());
    if (child.kind == EntryKind::kMissing) continue;  // removed while listing
    found.push_back({sim::internal::FromUtf8(name), sim::internal::StatusOf(child, false)});
  }
  closedir(dir);
  sim::internal::RunListingHook(windows);
  *entries = std::move(found);
  return kErrorSuccess;
}

Win32Error SetFileAttributesByHandle(RawHandle file, std::uint32_t attributes) {
  Located located;
  Win32Error error = Locate(file, &located);
  if (error != kErrorSuccess) return error;
  if (!(located.file->may & sim::internal::kMayWriteAttributes)) return kErrorAccessDenied;
  const std::wstring windows = NameNow(*located.file);
  error = InjectedFault("set_attributes", windows);
  if (error != kErrorSuccess) return error;
  if (IsDriveFolder(located.entry)) return kErrorSuccess;
  std::string host = PresentHostPath(*located.file);
  // A file whose name was deleted through this handle is still reached through it under its
  // other names, as on Windows.
  if (host.empty() && !located.file->link) {
    host = "/proc/self/fd/" + std::to_string(located.file->fd);
  }
  if (host.empty()) return kErrorFileNotFound;
  return sim::internal::ApplyAttributes(located.entry, host, attributes, windows);
}

namespace {

Win32Error DeleteOpenEntry(RawHandle file, bool ignore_read_only) {
  Located located;
  Win32Error error = Locate(file, &located);
  if (error != kErrorSuccess) return error;
  if (!(located.file->may & sim::internal::kMayDelete)) return kErrorAccessDenied;
  const FileObject& object = *located.file;
  const HostEntry& entry = located.entry;
  const bool directory = entry.IsDirectory() && !entry.IsLink();
  error = InjectedFault(directory ? "remove_directory" : "delete_file",
                        [&object] { return NameNow(object); });
  if (error != kErrorSuccess) return error;
  if (IsDriveFolder(entry) || (!ignore_read_only && sim::internal::IsReadOnly(entry))) {
    return kErrorAccessDenied;
  }
  error = sim::internal::SharingConflict(entry.identity, sim::internal::kMayDelete, kShareAll);
  if (error != kErrorSuccess) return error;
  // The name goes at once, as with POSIX semantics; a link goes by itself, never its target.
  int result = 0;
  if (std::shared_ptr<FileObject> folder = HoldingFolder(object)) {
    result = unlinkat(folder->fd, object.name_in_parent.c_str(), directory ? AT_REMOVEDIR : 0);
  } else {
    const std::string host = PresentHostPath(object);
    if (host.empty()) return kErrorFileNotFound;
    result = directory ? rmdir(host.c_str()) : unlink(host.c_str());
  }
  if (result != 0) return errno == EEXIST ? kErrorDirNotEmpty : ErrorFromErrno(errno);
  // A forgotten record needs no note; a file with other names keeps its attributes under them.
  if (directory || entry.st.st_nlink <= 1) {
    sim::internal::RecordAttributes(entry.identity, std::nullopt, std::wstring());
  }
  return kErrorSuccess;
}

}  // namespace

Win32Error DeleteByHandle(RawHandle file) { return DeleteOpenEntry(file, false); }

Win32Error DeleteNameIgnoringReadOnly(RawHandle file) { return DeleteOpenEntry(file, true); }

Win32Error GetLinkCountByHandle(RawHandle file, std::uint32_t* links) {
  Located located;
  const Win32Error error = Locate(file, &located);
  if (error != kErrorSuccess) return error;
  const bool directory = located.entry.IsDirectory() && !located.entry.IsLink();
  *links = directory ? 1 : static_cast<std::uint32_t>(located.entry.st.st_nlink);
  return kErrorSuccess;
}

}  // namespace platform

namespace sim::internal {

std::wstring PresentWindowsName(const FileObject& file) {
  return file.name_in_parent.empty() ? file.windows_path : platform::NameNow(file);
}

}  // namespace sim::internal
