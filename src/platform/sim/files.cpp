/*
 * Implements the platform layer's Windows file calls on a host POSIX file system. Each call maps
 * its Windows path to a host path, asks the fault list whether it is to fail, and reports changes
 * to the change-point machinery. It then checks Windows rules against host state: entry kind,
 * read-only bits, and sharing between open handles, found by scanning OpenFiles for the same
 * identity. Handles are FileObjects in the handle table, and the read, write, seek and flush calls
 * look them up by raw handle and act on the descriptor. Free space is a per-drive figure from the
 * machine configuration, checked against growth before any write or copy.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sim/access_control.h"
#include "platform/sim/change_points.h"
#include "platform/sim/errors.h"
#include "platform/sim/faults.h"
#include "platform/sim/file_status.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/process_table.h"
#include "platform/sim/records.h"
#include "platform/sim/text.h"
#include "platform/sim/tripwire.h"

namespace platform {
namespace {

using sim::internal::EntryKind;
using sim::internal::ErrorFromErrno;
using sim::internal::FileObject;
using sim::internal::HostEntry;
using sim::internal::InjectedFault;
using sim::internal::MappedPath;
using sim::internal::MissingError;
using sim::internal::MayOf;
using sim::internal::ReadEntry;
using sim::internal::SharingConflict;

// Returned when a call does not apply to a handle's kind, such as reading from a directory handle.
constexpr Win32Error kErrorInvalidFunction = 1;
// Windows runs any file it may read as a program, the host only one with an execute bit: every
// new file gets one (the umask permitting), so that a program the installer places, such as its
// kept copy that the uninstall entry names, also runs on the host as written.
constexpr mode_t kNewFileMode = 0777;

// Maps the path and asks the fault list whether this operation is to fail.
Win32Error Prepare(const char* kind, const Path& path, MappedPath* mapped) {
  Win32Error error = sim::internal::MapPath(path, mapped);
  if (error != kErrorSuccess) return error;
  // A null kind only maps the path; calls on two paths do this and then ask InjectedFault once
  // with both paths.
  return kind ? InjectedFault(kind, mapped->windows) : kErrorSuccess;
}

// Removing or renaming an entry needs delete access that every open handle shares.
Win32Error DeleteConflict(const HostEntry& entry) {
  // Offering full sharing means only the requested delete can conflict: any open handle that
  // reads, writes or deletes without kShareDelete blocks it.
  return SharingConflict(entry.identity, sim::internal::kMayDelete, kShareAll);
}

// Replacing an entry is refused while anything holds it open.
bool IsOpen(const HostEntry& entry) {
  // Any handle on the same identity counts here, even one that takes no part in sharing.
  for (const auto& open : sim::internal::OpenFiles()) {
    if (open->identity == entry.identity) return true;
  }
  return false;
}

std::uint64_t FreeBytes(char drive) {
  const sim::DriveOptions* options = sim::internal::Config()->Drive(drive);
  // A drive with no options has no free space, so any growth on it fails with kErrorDiskFull.
  return options ? options->free_bytes : 0;
}

// The host path a new entry of mapped gets: its parent's stored case, the name as given.
std::string NewHostPath(const MappedPath& mapped) {
  // The parent's host path keeps the case already stored for its folders, while the last component
  // keeps the caller's spelling.
  return mapped.host_parent + "/" + sim::internal::ToUtf8(mapped.name);
}

// The volume that holds an entry: the drive whose folder holds its parent once host links are
// resolved (a junction into another drive leads there).
char VolumeOf(const MappedPath& mapped) {
  // When DriveOfHost finds no drive folder holding the path it returns 0, and the drive named in
  // the path is used instead.
  char drive = sim::internal::DriveOfHost(mapped.IsRoot() ? mapped.host : mapped.host_parent);
  return drive ? drive : mapped.drive;
}

Win32Error WriteAll(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked, so the loop resumes after the part written and retries
  // when a signal interrupts.
  while (size > 0) {
    ssize_t wrote = write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return kErrorSuccess;
}

Win32Error CopyContent(const std::string& from, const std::string& to, mode_t new_mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrorFromErrno(errno);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, new_mode);
  if (out < 0) {
    Win32Error error = ErrorFromErrno(errno);
    close(in);
    return error;
  }
  Win32Error error = kErrorSuccess;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error is reported as kErrorReadFault whatever errno says; end of file and errors both
    // end the loop.
    if (got < 0) error = kErrorReadFault;
    if (got <= 0) break;
    error = WriteAll(out, buffer, static_cast<size_t>(got));
    if (error != kErrorSuccess) break;
  }
  close(in);
  // A failure closing the output is reported only when the copy otherwise succeeded, so the first
  // error wins.
  if (close(out) != 0 && error == kErrorSuccess) error = ErrorFromErrno(errno);
  return error;
}

// The checks a copy onto an existing destination passes on Windows.
Win32Error CheckCopyTarget(const HostEntry& target, bool fail_if_exists) {
  if (target.kind == EntryKind::kMissing) return kErrorSuccess;
  // An existing target fails on fail_if_exists first, then on being a directory or read-only, and
  // only then on sharing.
  if (fail_if_exists) return kErrorFileExists;
  if (target.IsDirectory() || sim::internal::IsReadOnly(target)) return kErrorAccessDenied;
  // Share mode 0 means any handle on the target that reads, writes or deletes blocks this write.
  return SharingConflict(target.identity, sim::internal::kMayWrite, 0);
}

// Copies a file with its attributes, as CopyFileW and a move between volumes do.
Win32Error CopyFileWithAttributes(const MappedPath& from, const HostEntry& source,
                                  const MappedPath& to, const HostEntry& target) {
  std::uint64_t growth = static_cast<std::uint64_t>(source.st.st_size);
  if (target.kind == EntryKind::kFile) {
    // Overwriting a file counts only its growth: copying 10 bytes onto a 4-byte file needs 6 free
    // bytes, and onto a 20-byte file none.
    growth = growth > static_cast<std::uint64_t>(target.st.st_size)
                 ? growth - static_cast<std::uint64_t>(target.st.st_size)
                 : 0;
  }
  if (growth > FreeBytes(VolumeOf(to))) return kErrorDiskFull;
  // An existing target keeps its host spelling; a new one is created with the name as given.
  std::string destination = target.kind == EntryKind::kMissing ? NewHostPath(to) : to.host;
  // A read-only target was refused; make sure a writable host mode lets the copy in.
  Win32Error error = CopyContent(from.host, destination, kNewFileMode);
  if (error != kErrorSuccess) return error;
  // Attributes are applied only after the content is fully in place; a failed copy gets none.
  sim::internal::CopyAttributes(source, destination, to.windows);
  return kErrorSuccess;
}

}  // namespace

std::uint32_t GetFileAttributesW(const Path& path, Win32Error* error) {
  MappedPath mapped;
  // Both a failure and a missing entry return kInvalidFileAttributes, with the reason only in
  // *error when one is given.
  Win32Error result = Prepare("get_attributes", path, &mapped);
  std::uint32_t attributes = kInvalidFileAttributes;
  if (result == kErrorSuccess) {
    HostEntry entry = ReadEntry(mapped.host);
    if (entry.kind == EntryKind::kMissing) {
      result = MissingError(mapped);
    } else {
      attributes = sim::internal::AttributesOf(entry, mapped.IsRoot());
    }
  }
  if (error) *error = result;
  return attributes;
}

Win32Error SetFileAttributesW(const Path& path, std::uint32_t attributes) {
  MappedPath mapped;
  Win32Error error = Prepare("set_attributes", path, &mapped);
  if (error != kErrorSuccess) return error;
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  // A root's attributes are fixed in AttributesOf, so setting them succeeds and does nothing.
  if (mapped.IsRoot()) return kErrorSuccess;
  sim::internal::CheckByPathChange("set_attributes", mapped.windows);
  return sim::internal::ApplyAttributes(entry, mapped.host, attributes, mapped.windows);
}

Win32Error GetFileStatus(const Path& path, FileStatus* status) {
  MappedPath mapped;
  Win32Error error = Prepare("get_attributes", path, &mapped);
  if (error != kErrorSuccess) return error;
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  *status = sim::internal::StatusOf(entry, mapped.IsRoot());
  return kErrorSuccess;
}

Win32Error CreateFileW(const Path& path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle) {
  // A disposition outside kCreateNew to kTruncateExisting is refused before the path is even
  // mapped.
  if (!handle || creation_disposition < kCreateNew || creation_disposition > kTruncateExisting) {
    return kErrorInvalidParameter;
  }
  MappedPath mapped;
  Win32Error error = Prepare("create_file", path, &mapped);
  if (error != kErrorSuccess) return error;
  std::uint32_t may = MayOf(desired_access);
  bool writes = (may & (sim::internal::kMayWrite | sim::internal::kMayAppend)) != 0;
  // Truncating needs write access; append access alone does not qualify.
  if (creation_disposition == kTruncateExisting && !(may & sim::internal::kMayWrite)) {
    return kErrorInvalidParameter;
  }
  // A plain open for reading is not checked; any write, delete, or disposition that may create or
  // truncate goes through the by-path change check.
  if (writes || (may & sim::internal::kMayDelete) || creation_disposition != kOpenExisting) {
    sim::internal::CheckByPathChange("create_file", mapped.windows);
  }
  bool open_link = (flags_and_attributes & kFlagOpenReparsePoint) != 0;
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.IsLink() && !open_link) {
    // Unless the link itself is asked for, the call acts on what the link leads to.
    HostEntry target = sim::internal::ReadFollowedEntry(mapped.host);
    // A dangling link is opened like a missing file; creating one creates its target.
    if (target.kind != EntryKind::kMissing) entry = target;
  }

  int flags = O_CLOEXEC;
  bool creating = false;
  // A dangling link is treated as missing but O_EXCL is left off, so open creates the target
  // through the link instead of failing on the link's own name.
  if (entry.kind == EntryKind::kMissing || (entry.IsLink() && !open_link)) {
    if (!sim::internal::ParentIsDirectory(mapped)) return kErrorPathNotFound;
    if (creation_disposition == kOpenExisting || creation_disposition == kTruncateExisting) {
      return kErrorFileNotFound;
    }
    creating = true;
    flags |= O_CREAT | (entry.kind == EntryKind::kMissing ? O_EXCL : 0);
  } else if (entry.IsDirectory() || mapped.IsRoot()) {
    // A directory opens only with backup semantics, and only for open-existing or open-always.
    if (!(flags_and_attributes & kFlagBackupSemantics)) return kErrorAccessDenied;
    if (creation_disposition == kCreateNew) return kErrorFileExists;
    if (creation_disposition != kOpenExisting && creation_disposition != kOpenAlways) {
      return kErrorAccessDenied;
    }
    // A directory link opened as such gets an O_PATH descriptor on the link itself, not on its
    // target.
    flags |= entry.IsLink() ? (O_PATH | O_NOFOLLOW) : (O_RDONLY | O_DIRECTORY);
  } else {
    if (creation_disposition == kCreateNew) return kErrorFileExists;
    bool truncates = creation_disposition == kCreateAlways ||
                     creation_disposition == kTruncateExisting;
    // A read-only file refuses writers and truncation but still opens for reading.
    if ((writes || truncates) && sim::internal::IsReadOnly(entry)) return kErrorAccessDenied;
    if (creation_disposition == kCreateAlways) {
      // Overwriting a hidden or system file must say so in the attributes it asks for.
      std::uint32_t existing = sim::internal::AttributesOf(entry, false);
      std::uint32_t wanted = flags_and_attributes & (kAttributeHidden | kAttributeSystem);
      // For example, overwriting a hidden file with flags that ask only for system fails, because
      // the hidden bit is not in the wanted set.
      if ((existing & (kAttributeHidden | kAttributeSystem)) & ~wanted) return kErrorAccessDenied;
    }
    if (truncates) flags |= O_TRUNC;
    // A file link opened as a link gets an O_PATH descriptor; ReadFile and WriteFile then do
    // nothing on it.
    if (entry.IsLink()) flags |= O_PATH | O_NOFOLLOW;
  }
  // O_PATH and O_DIRECTORY descriptors take no access mode.
  if (!(flags & O_PATH) && !(flags & O_DIRECTORY)) {
    if ((may & sim::internal::kMayRead) && writes) {
      flags |= O_RDWR;
    } else if (writes || (flags & O_TRUNC)) {
      flags |= O_WRONLY;
    } else {
      flags |= O_RDONLY;
    }
    // Append without write access sends every write to the end of the file.
    if ((may & sim::internal::kMayAppend) && !(may & sim::internal::kMayWrite)) flags |= O_APPEND;
  }
  if (entry.kind != EntryKind::kMissing) {
    // A new file has no other handles, so sharing is checked only on an existing entry.
    error = SharingConflict(entry.identity, may, share_mode);
    if (error != kErrorSuccess) return error;
  }

  // Only creation or truncation is reported as a machine change; opening an existing file
  // untouched is not.
  if (creating || (flags & O_TRUNC)) sim::internal::MachineChange("create_file", mapped.windows);
  std::string host = creating && entry.kind == EntryKind::kMissing ? NewHostPath(mapped)
                                                                    : mapped.host;
  // kNewFileMode applies only when O_CREAT creates the file, and the umask still narrows it.
  int fd = open(host.c_str(), flags, kNewFileMode);
  if (fd < 0) return ErrorFromErrno(errno);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->windows_path = mapped.windows;
  file->host_path = host;
  file->drive = VolumeOf(mapped);
  file->may = may;
  file->share = share_mode;
  // A directory link opened with O_PATH still counts as a directory through entry.IsDirectory.
  file->directory = (flags & O_DIRECTORY) != 0 || entry.IsDirectory();
  file->link = entry.IsLink() && open_link && !file->directory;
  // The identity comes from the open descriptor, so it names what was opened even if the path
  // changes later.
  sim::internal::IdentityOfDescriptor(fd, &file->identity);
  // Delete on close is ignored for directories.
  file->delete_on_close = (flags_and_attributes & kFlagDeleteOnClose) != 0 && !file->directory;
  if (creating || creation_disposition == kCreateAlways) {
    // A new (or superseded) file takes the attributes asked for, with the archive bit.
    HostEntry created = sim::internal::ReadFollowedEntry(host);
    created.identity = file->identity;
    // The attribute flags sit in the low 16 bits; ApplyAttributes keeps only the settable ones
    // among them, and archive is always added.
    sim::internal::ApplyAttributes(created, host, (flags_and_attributes & 0xFFFF) | kAttributeArchive,
                                   mapped.windows);
  }
  // From here the handle table holds the FileObject, and handle takes the raw handle.
  handle->Reset(sim::internal::AddHandle(std::move(file)));
  return kErrorSuccess;
}

Win32Error CreateFileW(const wchar_t* path, std::uint32_t desired_access, std::uint32_t share_mode,
                       std::uint32_t creation_disposition, std::uint32_t flags_and_attributes,
                       UniqueHandle* handle) {
  if (!path) return kErrorInvalidParameter;
  return CreateFileW(Path(path), desired_access, share_mode, creation_disposition,
                     flags_and_attributes, handle);
}

Win32Error ReadFile(RawHandle file_handle, void* buffer, std::uint32_t size,
                    std::uint32_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  Win32Error error =
      InjectedFault("read", [&file] { return sim::internal::PresentWindowsName(**file); });
  if (error != kErrorSuccess) return error;
  if ((*file)->directory) return kErrorInvalidFunction;
  if (!((*file)->may & sim::internal::kMayRead)) return kErrorAccessDenied;
  // A link opened as such reads as empty: success with zero bytes.
  if ((*file)->link) return kErrorSuccess;
  if ((*file)->pipe) return sim::internal::ReadPipe((*file)->fd, buffer, size, bytes_read);
  std::uint32_t done = 0;
  char* out = static_cast<char*>(buffer);
  // The loop reads until the buffer is full or the file ends, so a short count happens only at end
  // of file.
  while (done < size) {
    ssize_t got = read((*file)->fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // EBADF here means the descriptor lacks read access, which is reported as access denied.
    if (got < 0) return errno == EBADF ? kErrorAccessDenied : kErrorReadFault;
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  if (bytes_read) *bytes_read = done;
  return kErrorSuccess;
}

Win32Error WriteFile(RawHandle file_handle, const void* data, std::uint32_t size,
                     std::uint32_t* bytes_written) {
  if (bytes_written) *bytes_written = 0;
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  Win32Error error =
      InjectedFault("write", [&file] { return sim::internal::PresentWindowsName(**file); });
  if (error != kErrorSuccess) return error;
  if ((*file)->directory) return kErrorInvalidFunction;
  if (!((*file)->may & (sim::internal::kMayWrite | sim::internal::kMayAppend))) {
    return kErrorAccessDenied;
  }
  if ((*file)->link) {
    // Writes to a link opened as such are dropped but reported as complete.
    if (bytes_written) *bytes_written = size;
    return kErrorSuccess;
  }
  if ((*file)->pipe) {
    error = WriteAll((*file)->fd, static_cast<const char*>(data), size);
    if (error == kErrorSuccess && bytes_written) *bytes_written = size;
    // Any failure writing to a pipe becomes kErrorBrokenPipe.
    return error == kErrorSuccess ? error : kErrorBrokenPipe;
  }
  struct stat st{};
  if (fstat((*file)->fd, &st) != 0) return ErrorFromErrno(errno);
  // With write access, the write lands at the current offset; an append-only descriptor (O_APPEND)
  // always lands at the end, so the size is used.
  off_t at = ((*file)->may & sim::internal::kMayWrite) ? lseek((*file)->fd, 0, SEEK_CUR)
                                                        : st.st_size;
  std::uint64_t end = static_cast<std::uint64_t>(at) + size;
  // For example, writing 30 bytes at offset 90 into a 100-byte file gives end 120 and growth 20; a
  // write inside the file gives growth 0 and skips the free-space test.
  std::uint64_t growth = end > static_cast<std::uint64_t>(st.st_size)
                             ? end - static_cast<std::uint64_t>(st.st_size)
                             : 0;
  // The free bytes never shrink, so one file may not grow past them in any number of writes.
  if (growth > 0 && end > FreeBytes((*file)->drive)) return kErrorDiskFull;
  // The change is reported with its offset before any byte is written.
  sim::internal::FileDataChange((*file)->fd, static_cast<std::uint64_t>(at),
                                [&file] { return sim::internal::PresentWindowsName(**file); });
  error = WriteAll((*file)->fd, static_cast<const char*>(data), size);
  if (error != kErrorSuccess) return error;
  if (bytes_written) *bytes_written = size;
  return kErrorSuccess;
}

Win32Error SetFilePointerEx(RawHandle file_handle, std::int64_t distance, std::uint32_t method,
                            std::uint64_t* new_position) {
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  if ((*file)->directory || (*file)->pipe) return kErrorInvalidFunction;
  // A method above kFileEnd is refused on the next line before whence is used.
  int whence = method == kFileBegin ? SEEK_SET : method == kFileCurrent ? SEEK_CUR : SEEK_END;
  if (method > kFileEnd) return kErrorInvalidParameter;
  off_t at = lseek((*file)->fd, static_cast<off_t>(distance), whence);
  // With a valid whence, EINVAL means the result would be negative, which is reported as
  // kErrorNegativeSeek.
  if (at < 0) return errno == EINVAL ? kErrorNegativeSeek : ErrorFromErrno(errno);
  if (new_position) *new_position = static_cast<std::uint64_t>(at);
  return kErrorSuccess;
}

Win32Error FlushFileBuffers(RawHandle file_handle) {
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  Win32Error error =
      InjectedFault("flush", [&file] { return sim::internal::PresentWindowsName(**file); });
  if (error != kErrorSuccess) return error;
  if (!((*file)->may & (sim::internal::kMayWrite | sim::internal::kMayAppend))) {
    return kErrorAccessDenied;
  }
  if ((*file)->link) return kErrorSuccess;
  if ((*file)->pipe) return kErrorSuccess;
  sim::internal::FileFlushChange((*file)->fd,
                                 [&file] { return sim::internal::PresentWindowsName(**file); });
  // fdatasync flushes the data and only the metadata needed to read it back.
  return fdatasync((*file)->fd) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
}

Win32Error GetFileSizeEx(RawHandle file_handle, std::uint64_t* size) {
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  if ((*file)->directory || (*file)->pipe) return kErrorInvalidFunction;
  struct stat st{};
  if (fstat((*file)->fd, &st) != 0) return ErrorFromErrno(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kErrorSuccess;
}

void FileView::Reset() {
  // A zero size marks an empty view that holds no mapping, which is why MapFileForReading maps
  // nothing for zero bytes.
  if (size_ != 0) munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

Win32Error MapFileForReading(RawHandle file_handle, std::uint64_t size, FileView* view) {
  view->Reset();
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file) return kErrorInvalidHandle;
  // Faults match the name the file was opened with here, not its present name.
  Win32Error error = InjectedFault("read", (*file)->windows_path);
  if (error != kErrorSuccess) return error;
  if ((*file)->directory || (*file)->pipe || (*file)->link) return kErrorInvalidFunction;
  if (!((*file)->may & sim::internal::kMayRead)) return kErrorAccessDenied;
  struct stat st{};
  if (fstat((*file)->fd, &st) != 0) return ErrorFromErrno(errno);
  // A view may cover a prefix of the file but not reach past its end.
  if (size > static_cast<std::uint64_t>(st.st_size)) return kErrorInvalidParameter;
  if (size == 0) return kErrorSuccess;
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, (*file)->fd, 0);
  if (data == MAP_FAILED) return ErrorFromErrno(errno);
  view->data_ = static_cast<const char*>(data);
  view->size_ = size;
  return kErrorSuccess;
}

Win32Error GetFileIdentityByHandle(RawHandle file_handle, FileIdentity* identity) {
  auto object = sim::internal::FindHandle(file_handle);
  auto* file = std::get_if<std::shared_ptr<FileObject>>(&object);
  if (!file || (*file)->pipe) return kErrorInvalidHandle;
  // The host's device and inode name the entry as the serial and index do on NTFS; the birth
  // time keeps a reused inode from passing for the entry that had it before.
  const sim::internal::FileIdentity& host = (*file)->identity;
  // The 64-bit device is folded to 32 bits by XORing its two halves.
  identity->volume_serial = static_cast<std::uint32_t>(host.device ^ (host.device >> 32));
  // Birth seconds shifted by 40 and nanoseconds shifted by 20 are XORed into the inode, so a
  // reused inode with a new birth time gives a different index.
  identity->file_index = host.inode ^ (static_cast<std::uint64_t>(host.birth_seconds) << 40) ^
                         (static_cast<std::uint64_t>(host.birth_nanoseconds) << 20);
  return kErrorSuccess;
}

Win32Error CopyFileW(const Path& from, const Path& to, bool fail_if_exists) {
  MappedPath source_path, target_path;
  Win32Error error = Prepare(nullptr, from, &source_path);
  if (error == kErrorSuccess) error = Prepare(nullptr, to, &target_path);
  // Faults are asked once with both paths, so a pattern matching either one fires.
  if (error == kErrorSuccess) error = InjectedFault("copy", source_path.windows, target_path.windows);
  if (error != kErrorSuccess) return error;
  sim::internal::CheckByPathChange("copy", target_path.windows);
  HostEntry source = sim::internal::ReadFollowedEntry(source_path.host);
  if (source.kind == EntryKind::kMissing) return MissingError(source_path);
  if (source.IsDirectory()) return kErrorAccessDenied;
  error = SharingConflict(source.identity, sim::internal::kMayRead, kShareAll);
  if (error != kErrorSuccess) return error;
  if (!sim::internal::ParentIsDirectory(target_path)) return kErrorPathNotFound;
  HostEntry target = sim::internal::ReadFollowedEntry(target_path.host);
  // Copying a file onto itself, even through a link or another spelling, fails as a sharing
  // violation.
  if (target.kind != EntryKind::kMissing && target.identity == source.identity) {
    return kErrorSharingViolation;
  }
  error = CheckCopyTarget(target, fail_if_exists);
  if (error != kErrorSuccess) return error;
  error = CopyFileWithAttributes(source_path, source, target_path, target);
  // The copied data is marked as not yet synced.
  if (error == kErrorSuccess) sim::internal::FileDataUnflushed(target_path.host);
  return error;
}

Win32Error MoveFileExW(const Path& from, const Path& to, std::uint32_t flags) {
  MappedPath source_path, target_path;
  Win32Error error = Prepare(nullptr, from, &source_path);
  if (error == kErrorSuccess) error = Prepare(nullptr, to, &target_path);
  if (error == kErrorSuccess) error = InjectedFault("move", source_path.windows, target_path.windows);
  if (error != kErrorSuccess) return error;
  if (source_path.IsRoot() || target_path.IsRoot()) return kErrorAccessDenied;
  sim::internal::CheckByPathChange("move", source_path.windows);
  // Without replace-existing, the change check treats the target as an exclusive creation.
  sim::internal::CheckByPathChange("move", target_path.windows,
                                   (flags & kMoveReplaceExisting)
                                       ? sim::internal::ByPathTarget::kAnyEntry
                                       : sim::internal::ByPathTarget::kCreatedExclusively);
  HostEntry source = ReadEntry(source_path.host);
  if (source.kind == EntryKind::kMissing) return MissingError(source_path);
  error = DeleteConflict(source);
  if (error == kErrorSuccess && source.IsDirectory() && !source.IsLink()) {
    // A directory cannot move while any handle is open on something inside it.
    error = sim::internal::OpenBelowConflict(source_path.host);
  }
  if (error != kErrorSuccess) return error;
  if (!sim::internal::ParentIsDirectory(target_path)) return kErrorPathNotFound;

  HostEntry target = ReadEntry(target_path.host);
  std::string destination = NewHostPath(target_path);
  if (target.kind != EntryKind::kMissing && target.identity == source.identity) {
    // The same entry under another spelling: a rename that changes letter case, or nothing.
    if (destination == source_path.host) return kErrorSuccess;
    return rename(source_path.host.c_str(), destination.c_str()) == 0 ? kErrorSuccess
                                                                      : ErrorFromErrno(errno);
  }
  if (target.kind != EntryKind::kMissing) {
    if (!(flags & kMoveReplaceExisting)) return kErrorAlreadyExists;
    // Replacing fails when either side is a directory, when the target is read-only, or when any
    // handle holds the target open.
    if (target.IsDirectory() || source.IsDirectory() || sim::internal::IsReadOnly(target) ||
        IsOpen(target)) {
      return kErrorAccessDenied;
    }
    // An existing target is replaced under its own host spelling.
    destination = target_path.host;
  }

  if (VolumeOf(source_path) != VolumeOf(target_path)) {
    // Across volumes only files move, and only with kMoveCopyAllowed; the move then copies the
    // file and unlinks the source.
    if (source.IsDirectory() || !(flags & kMoveCopyAllowed)) return kErrorNotSameDevice;
    HostEntry followed = sim::internal::ReadFollowedEntry(source_path.host);
    if (followed.kind == EntryKind::kMissing) return kErrorFileNotFound;
    error = CopyFileWithAttributes(source_path, followed, target_path, target);
    if (error != kErrorSuccess) return error;
    // The source's attribute record is dropped before its entry goes.
    sim::internal::RecordAttributes(source.identity, std::nullopt, source_path.windows);
    return unlink(source_path.host.c_str()) == 0 ? kErrorSuccess : ErrorFromErrno(errno);
  }
  if (rename(source_path.host.c_str(), destination.c_str()) != 0) return ErrorFromErrno(errno);
  if (target.kind != EntryKind::kMissing) {
    // The replaced target's record is dropped; the moved entry keeps its own record under its
    // unchanged identity.
    sim::internal::RecordAttributes(target.identity, std::nullopt, target_path.windows);
  }
  return kErrorSuccess;
}

Win32Error DeleteFileAtRestart(const Path& path) {
  MappedPath mapped;
  Win32Error error = Prepare(nullptr, path, &mapped);
  // Scheduling is counted against move faults.
  if (error == kErrorSuccess) error = InjectedFault("move", mapped.windows);
  if (error != kErrorSuccess) return error;
  // Scheduling needs an elevated machine.
  if (!sim::internal::Config()->elevated) return kErrorAccessDenied;
  if (ReadEntry(mapped.host).kind == EntryKind::kMissing) return MissingError(mapped);
  // Nothing is deleted now; a record naming the path is appended instead.
  sim::internal::AppendRecord(sim::internal::kRestartDeleteRecord, sim::internal::ToUtf8(mapped.windows));
  return kErrorSuccess;
}

Win32Error ReplaceFileW(const Path& replaced, const Path& replacement, std::uint32_t) {
  MappedPath replaced_path, replacement_path;
  Win32Error error = Prepare(nullptr, replaced, &replaced_path);
  if (error == kErrorSuccess) error = Prepare(nullptr, replacement, &replacement_path);
  if (error == kErrorSuccess) {
    error = InjectedFault("replace", replaced_path.windows, replacement_path.windows);
  }
  if (error != kErrorSuccess) return error;
  sim::internal::CheckByPathChange("replace", replaced_path.windows);
  sim::internal::CheckByPathChange("replace", replacement_path.windows);
  HostEntry old_file = ReadEntry(replaced_path.host);
  if (old_file.kind == EntryKind::kMissing) return MissingError(replaced_path);
  HostEntry new_file = ReadEntry(replacement_path.host);
  if (new_file.kind == EntryKind::kMissing) return MissingError(replacement_path);
  if (old_file.IsDirectory() || new_file.IsDirectory()) return kErrorAccessDenied;
  // Only the replaced file's read-only state is checked; a read-only replacement may still be
  // renamed over it.
  if (sim::internal::IsReadOnly(old_file)) return kErrorAccessDenied;
  error = DeleteConflict(old_file);
  if (error == kErrorSuccess) error = DeleteConflict(new_file);
  if (error != kErrorSuccess) return error;
  // The replacement is renamed, not copied, so both files must be on one volume.
  if (VolumeOf(replaced_path) != VolumeOf(replacement_path)) return kErrorNotSameDevice;

  // The replacement becomes the replaced file: its name, its attributes, its host mode.
  std::uint32_t attributes = sim::internal::AttributesOf(old_file, false);
  // A plain file takes the replaced file's permission bits, so its read-only state carries over.
  if (new_file.kind == EntryKind::kFile) chmod(replacement_path.host.c_str(), old_file.st.st_mode & 07777);
  if (rename(replacement_path.host.c_str(), replaced_path.host.c_str()) != 0) {
    return ErrorFromErrno(errno);
  }
  // The old file's record goes, and the attributes read from it before the rename are applied to
  // the entry now at its name.
  sim::internal::RecordAttributes(old_file.identity, std::nullopt, replaced_path.windows);
  HostEntry result = ReadEntry(replaced_path.host);
  sim::internal::ApplyAttributes(result, replaced_path.host, attributes, replaced_path.windows);
  return kErrorSuccess;
}

Win32Error DeleteFileW(const Path& path) {
  MappedPath mapped;
  Win32Error error = Prepare("delete_file", path, &mapped);
  if (error != kErrorSuccess) return error;
  sim::internal::CheckByPathChange("delete_file", mapped.windows);
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  if (mapped.IsRoot() || entry.IsDirectory() || sim::internal::IsReadOnly(entry)) {
    return kErrorAccessDenied;
  }
  error = DeleteConflict(entry);
  if (error != kErrorSuccess) return error;
  // The record is dropped only after the unlink succeeds, so a failed delete keeps its attributes.
  if (unlink(mapped.host.c_str()) != 0) return ErrorFromErrno(errno);
  sim::internal::RecordAttributes(entry.identity, std::nullopt, mapped.windows);
  return kErrorSuccess;
}

Win32Error CreateDirectoryW(const Path& path) {
  MappedPath mapped;
  Win32Error error = Prepare("create_directory", path, &mapped);
  if (error != kErrorSuccess) return error;
  sim::internal::CheckByPathChange("create_directory", mapped.windows,
                                   sim::internal::ByPathTarget::kCreatedExclusively);
  if (mapped.IsRoot()) return kErrorAccessDenied;
  // Any existing entry, file or directory, makes this fail.
  if (ReadEntry(mapped.host).kind != EntryKind::kMissing) return kErrorAlreadyExists;
  if (!sim::internal::ParentIsDirectory(mapped)) return kErrorPathNotFound;
  if (mkdir(NewHostPath(mapped).c_str(), 0777) != 0) return ErrorFromErrno(errno);
  sim::internal::RecordCreator(mapped.windows);
  return kErrorSuccess;
}

Win32Error CreateHardLinkW(const Path& link, const Path& existing) {
  MappedPath link_path;
  // A hard link is a new file entry, so it uses the create_file fault kind; the existing path is
  // mapped with no fault check.
  Win32Error error = Prepare("create_file", link, &link_path);
  if (error != kErrorSuccess) return error;
  MappedPath existing_path;
  error = sim::internal::MapPath(existing, &existing_path);
  if (error != kErrorSuccess) return error;
  const HostEntry target = ReadEntry(existing_path.host);
  if (target.kind == EntryKind::kMissing) return MissingError(existing_path);
  // Only plain files can be hard-linked; directories and links are refused.
  if (target.kind != EntryKind::kFile) return kErrorAccessDenied;
  if (ReadEntry(link_path.host).kind != EntryKind::kMissing) return kErrorAlreadyExists;
  if (!sim::internal::ParentIsDirectory(link_path)) return kErrorPathNotFound;
  // Hard links cannot cross volumes.
  if (VolumeOf(existing_path) != VolumeOf(link_path)) return kErrorNotSameDevice;
  if (::link(existing_path.host.c_str(), NewHostPath(link_path).c_str()) != 0) {
    return ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

Win32Error RemoveDirectoryW(const Path& path) {
  MappedPath mapped;
  Win32Error error = Prepare("remove_directory", path, &mapped);
  if (error != kErrorSuccess) return error;
  sim::internal::CheckByPathChange("remove_directory", mapped.windows);
  HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing) return MissingError(mapped);
  if (mapped.IsRoot()) return kErrorAccessDenied;
  // A file at the path gives kErrorDirectory rather than access denied.
  if (!entry.IsDirectory()) return kErrorDirectory;
  if (sim::internal::IsReadOnly(entry)) return kErrorAccessDenied;
  error = DeleteConflict(entry);
  if (error != kErrorSuccess) return error;
  // A directory link goes by itself; its target stays as it is.
  int result = entry.IsLink() ? unlink(mapped.host.c_str()) : rmdir(mapped.host.c_str());
  // EEXIST maps to kErrorDirNotEmpty; every other errno goes through ErrorFromErrno.
  if (result != 0) return errno == EEXIST ? kErrorDirNotEmpty : ErrorFromErrno(errno);
  sim::internal::RecordAttributes(entry.identity, std::nullopt, mapped.windows);
  return kErrorSuccess;
}

Win32Error ListDirectory(const Path& directory, std::vector<DirectoryEntry>* entries) {
  MappedPath mapped;
  Win32Error error = Prepare("list_directory", directory, &mapped);
  if (error != kErrorSuccess) return error;
  HostEntry folder = sim::internal::ReadFollowedEntry(mapped.host);
  // The folder is read with links followed, so a directory link or junction lists its target; a
  // missing folder gives path-not-found.
  if (folder.kind == EntryKind::kMissing) return kErrorPathNotFound;
  if (folder.kind != EntryKind::kDirectory) return kErrorDirectory;
  DIR* dir = opendir(mapped.host.c_str());
  if (!dir) return ErrorFromErrno(errno);
  std::vector<DirectoryEntry> found;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    // The host's own dot entries are left out.
    if (name == "." || name == "..") continue;
    // Relative to the open folder: no walk of the whole path again for every entry.
    HostEntry entry = sim::internal::ReadEntryAt(dirfd(dir), name.c_str());
    if (entry.kind == EntryKind::kMissing) continue;  // removed while listing
    // Each entry reports its own status without following links, so links show as reparse points.
    found.push_back({sim::internal::FromUtf8(name), sim::internal::StatusOf(entry, false)});
  }
  closedir(dir);
  // The hook runs after the folder is closed and before the caller sees the list, so changes it
  // makes do not appear in this listing.
  sim::internal::RunListingHook(mapped.windows);
  *entries = std::move(found);
  return kErrorSuccess;
}

Win32Error CreateJunction(const Path& link, const Path& target) {
  MappedPath link_path, target_path;
  // A junction counts as a directory creation for faults.
  Win32Error error = Prepare("create_directory", link, &link_path);
  if (error != kErrorSuccess) return error;
  error = Prepare(nullptr, target, &target_path);
  if (error != kErrorSuccess) return error;
  if (link_path.IsRoot() || ReadEntry(link_path.host).kind != EntryKind::kMissing) {
    return kErrorAlreadyExists;
  }
  if (!sim::internal::ParentIsDirectory(link_path)) return kErrorPathNotFound;
  // The target is stored as its host path.
  std::string text = sim::internal::JunctionText(target_path.host);
  return symlink(text.c_str(), NewHostPath(link_path).c_str()) == 0 ? kErrorSuccess
                                                                    : ErrorFromErrno(errno);
}

Win32Error CreateSymbolicLinkW(const Path& link, const Path& target, bool directory) {
  MappedPath link_path;
  Win32Error error = Prepare("create_file", link, &link_path);
  if (error != kErrorSuccess) return error;
  // Symbolic links need an elevated machine; otherwise the call returns kErrorPrivilegeNotHeld.
  if (!sim::internal::Config()->elevated) return kErrorPrivilegeNotHeld;
  if (target.empty()) return kErrorInvalidParameter;
  // A target is absolute if it starts with a slash or backslash or has a drive letter, as in
  // "C:\x" or "\x"; anything else stays relative.
  bool absolute = target[0] == L'\\' || target[0] == L'/' ||
                  (target.size() >= 2 && target[1] == L':');
  std::string text;
  if (absolute) {
    MappedPath target_path;
    Path full = target;
    // A root-relative target lies on the link's own drive.
    if (target[0] == L'\\' && (target.size() < 2 || target[1] != L'\\')) {
      full = link_path.windows.substr(0, 2) + target;
    }
    error = sim::internal::MapPath(full, &target_path);
    if (error != kErrorSuccess) return error;
    text = target_path.host;
  } else {
    std::wstring relative = target;
    for (wchar_t& c : relative) {
      // Relative targets switch to host separators and stay relative, so they resolve from the
      // link's own folder.
      if (c == L'\\') c = L'/';
    }
    text = sim::internal::ToUtf8(relative);
  }
  if (link_path.IsRoot() || ReadEntry(link_path.host).kind != EntryKind::kMissing) {
    return kErrorAlreadyExists;
  }
  if (!sim::internal::ParentIsDirectory(link_path)) return kErrorPathNotFound;
  text = sim::internal::SymbolicLinkText(text, directory);
  return symlink(text.c_str(), NewHostPath(link_path).c_str()) == 0 ? kErrorSuccess
                                                                    : ErrorFromErrno(errno);
}

}  // namespace platform

namespace sim::internal {

namespace {
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kFileReadData = 0x1;
constexpr std::uint32_t kFileWriteData = 0x2;
}  // namespace

std::uint32_t MayOf(std::uint32_t desired_access) {
  std::uint32_t may = 0;
  // Generic read, read data and generic all each grant read.
  if (desired_access & (platform::kGenericRead | kFileReadData | kGenericAll)) may |= kMayRead;
  if (desired_access & (platform::kGenericWrite | kFileWriteData | kGenericAll)) {
    may |= kMayWrite;
  } else if (desired_access & platform::kFileAppendData) {
    may |= kMayAppend;
  }
  if (desired_access & (platform::kAccessDelete | kGenericAll)) may |= kMayDelete;
  if (desired_access &
      (platform::kFileWriteAttributes | platform::kGenericWrite | kGenericAll)) {
    may |= kMayWriteAttributes;
  }
  return may;
}

platform::Win32Error SharingConflict(const FileIdentity& identity, std::uint32_t may,
                                     std::uint32_t share) {
  using platform::kShareDelete;
  using platform::kShareRead;
  using platform::kShareWrite;
  // A handle that neither reads, writes nor deletes (attributes, the descriptor, a wait) takes no
  // part in sharing on Windows: it neither blocks others nor is blocked by them.
  constexpr std::uint32_t kSharedAccess = kMayRead | kMayWrite | kMayAppend | kMayDelete;
  // A handle opened only for attributes, for example, returns success at once.
  if (!(may & kSharedAccess)) return platform::kErrorSuccess;
  for (const auto& open : OpenFiles()) {
    // Handles on other entries, or ones that take no part in sharing, are skipped.
    if (open->identity != identity || !(open->may & kSharedAccess)) continue;
    // The check runs both ways: each open handle must share the new access, and the new handle
    // must share each open handle's access.
    bool conflict = ((may & kMayRead) && !(open->share & kShareRead)) ||
                    ((may & (kMayWrite | kMayAppend)) && !(open->share & kShareWrite)) ||
                    ((may & kMayDelete) && !(open->share & kShareDelete)) ||
                    ((open->may & kMayRead) && !(share & kShareRead)) ||
                    ((open->may & (kMayWrite | kMayAppend)) && !(share & kShareWrite)) ||
                    ((open->may & kMayDelete) && !(share & kShareDelete));
    if (conflict) return platform::kErrorSharingViolation;
  }
  return platform::kErrorSuccess;
}

platform::Win32Error OpenBelowConflict(const std::string& host_directory) {
  char* resolved = realpath(host_directory.c_str(), nullptr);
  // A folder whose path cannot be resolved blocks nothing.
  if (!resolved) return platform::kErrorSuccess;
  // The trailing slash keeps a sibling such as /a/bc from matching /a/b.
  std::string prefix = std::string(resolved) + "/";
  std::free(resolved);
  for (const auto& open : sim::internal::OpenFiles()) {
    char where[4096];
    std::string fd_link = "/proc/self/fd/" + std::to_string(open->fd);
    ssize_t length = readlink(fd_link.c_str(), where, sizeof where);
    // A descriptor whose path cannot be read, or whose path fills the buffer, is skipped.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof where) continue;
    // Each descriptor's present path, read through /proc, is compared with the resolved folder, so
    // handles opened under any name count.
    if (std::string(where, static_cast<size_t>(length)).compare(0, prefix.size(), prefix) == 0) {
      return platform::kErrorAccessDenied;
    }
  }
  return platform::kErrorSuccess;
}

}  // namespace sim::internal
