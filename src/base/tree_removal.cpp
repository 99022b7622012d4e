#include "base/tree_removal.h"

#include <vector>

#include "base/held_directories.h"
#include "base/path_helpers.h"
#include "platform/files.h"

namespace vellmora {
namespace {

using platform::Win32Error;

constexpr std::uint32_t kRemovalAccess = platform::kAccessDelete | platform::kFileListDirectory |
                                         platform::kFileReadAttributes |
                                         platform::kFileWriteAttributes;
// Enough to delete an entry whose access list denies the rest to administrators; such an entry
// is then removed as a leaf or not at all.
constexpr std::uint32_t kLeafRemovalAccess =
    platform::kAccessDelete | platform::kFileReadAttributes;

bool IsGone(Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

Win32Error RemoveOpenEntry(platform::RawHandle entry, OnRemovalError on_error,
                           const TreeListing* listed);

// Listed as a writable plain file: most entries of a tree, and they go with one deletion.
// Whatever the name holds by now, deleting through its own handle removes that entry alone (a
// link as the link, a folder only when empty), so the listing merely saves the status read.
bool ListedAsPlainFile(const platform::FileStatus& listed) {
  constexpr std::uint32_t kNotPlainFile = platform::kAttributeDirectory |
                                          platform::kAttributeReparsePoint |
                                          platform::kAttributeReadOnly;
  return listed.attributes != platform::kInvalidFileAttributes &&
         (listed.attributes & kNotPlainFile) == 0;
}

// listed_status is what a listing saw at name, when one did; below, what it saw inside.
Win32Error RemoveChild(platform::RawHandle directory, const std::wstring& name,
                       OnRemovalError on_error, const platform::FileStatus* listed_status,
                       const TreeListing* below) {
  platform::UniqueHandle handle;
  Win32Error error = platform::OpenEntryInDirectory(directory, name, kRemovalAccess, &handle);
  if (error == platform::kErrorAccessDenied) {
    error = platform::OpenEntryInDirectory(directory, name, kLeafRemovalAccess, &handle);
  }
  if (error != platform::kErrorSuccess) return error;
  if (listed_status && ListedAsPlainFile(*listed_status)) {
    error = platform::DeleteByHandle(handle.Get());
    // Read-only or a folder with contents by now: its handle's status decides, as for any entry.
    if (error != platform::kErrorAccessDenied && error != platform::kErrorDirNotEmpty) return error;
  }
  return RemoveOpenEntry(handle.Get(), on_error, below);
}

Win32Error RemoveChildren(platform::RawHandle directory, OnRemovalError on_error,
                          const TreeListing* listed) {
  std::vector<platform::DirectoryEntry> listing;
  Win32Error first = platform::kErrorSuccess;
  if (!listed) first = platform::ListDirectoryByHandle(directory, &listing);
  if (first != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return first;
  const std::vector<platform::DirectoryEntry>& children = listed ? listed->entries : listing;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const platform::DirectoryEntry& child = children[i];
    const TreeListing* below =
        listed && i < listed->below.size() ? &listed->below[i] : nullptr;
    const Win32Error error = RemoveChild(directory, child.name, on_error, &child.status, below);
    if (IsGone(error)) continue;
    if (error != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return error;
    if (first == platform::kErrorSuccess) first = error;
  }
  return first;
}

// What the entry is comes from its own handle, never from the listing that named it.
Win32Error RemoveOpenEntry(platform::RawHandle entry, OnRemovalError on_error,
                           const TreeListing* listed) {
  platform::FileStatus status;
  Win32Error error = platform::GetFileStatusByHandle(entry, &status);
  if (error != platform::kErrorSuccess) return error;
  const bool link = (status.attributes & platform::kAttributeReparsePoint) != 0;
  const bool directory = (status.attributes & platform::kAttributeDirectory) != 0;
  Win32Error first =
      directory && !link ? RemoveChildren(entry, on_error, listed) : platform::kErrorSuccess;
  if (first != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return first;
  bool give_read_only_back = false;
  if (status.attributes & platform::kAttributeReadOnly) {
    // Read-only belongs to the file, not to the name: a file with other names (a hard link into
    // a folder elsewhere) would lose it under all of them. Only this name goes, the file stays as
    // it was. Where the system cannot delete a read-only name (Windows before 10 1809, Wine), the
    // bit is cleared for the deletion and given back through this handle, which still reaches the
    // file under its other names. A count that cannot be read is taken as one name.
    std::uint32_t links = 1;
    if (directory || link ||
        platform::GetLinkCountByHandle(entry, &links) != platform::kErrorSuccess) {
      links = 1;
    }
    if (links > 1) {
      error = platform::DeleteNameIgnoringReadOnly(entry);
      if (error != platform::kErrorNotSupported) {
        if (IsGone(error)) error = platform::kErrorSuccess;
        return first != platform::kErrorSuccess ? first : error;
      }
      give_read_only_back = true;
    }
    error = platform::SetFileAttributesByHandle(
        entry, status.attributes & ~platform::kAttributeReadOnly);
    if (error != platform::kErrorSuccess) return first != platform::kErrorSuccess ? first : error;
  }
  error = platform::DeleteByHandle(entry);
  // Something arrived after the walk that named the children: list the folder now and retry.
  if (error == platform::kErrorDirNotEmpty && listed && first == platform::kErrorSuccess) {
    first = RemoveChildren(entry, on_error, nullptr);
    if (first != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return first;
    error = platform::DeleteByHandle(entry);
  }
  if (give_read_only_back) platform::SetFileAttributesByHandle(entry, status.attributes);
  if (IsGone(error)) error = platform::kErrorSuccess;
  return first != platform::kErrorSuccess ? first : error;
}

}  // namespace

Win32Error RemoveTreeThroughHandles(const platform::Path& path, OnRemovalError on_error,
                                    const TreeListing* listed) {
  platform::UniqueHandle top;
  const std::uint32_t flags = platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint;
  Win32Error error = platform::CreateFileW(path, kRemovalAccess, platform::kShareAll,
                                           platform::kOpenExisting, flags, &top);
  if (error == platform::kErrorAccessDenied) {
    error = platform::CreateFileW(path, kLeafRemovalAccess, platform::kShareAll,
                                  platform::kOpenExisting, flags, &top);
  }
  if (error != platform::kErrorSuccess) return error;
  return RemoveOpenEntry(top.Get(), on_error, listed);
}

Win32Error RemoveTreeInDirectory(platform::RawHandle directory, const std::wstring& name,
                                 OnRemovalError on_error, const TreeListing* listed) {
  return RemoveChild(directory, name, on_error, nullptr, listed);
}

namespace {

// The parent of path held open, or why not.
Win32Error HoldParent(const platform::Path& path, platform::UniqueHandle* parent) {
  *parent = HoldRealDirectory(ParentPath(path), false);
  if (parent->Valid()) return platform::kErrorSuccess;
  platform::FileStatus status;
  return IsGone(platform::GetFileStatus(ParentPath(path), &status))
             ? platform::kErrorPathNotFound
             : platform::kErrorReparsePointEncountered;
}

}  // namespace

Win32Error RemoveTreeThroughHeldParent(const platform::Path& path, OnRemovalError on_error) {
  platform::UniqueHandle parent;
  const Win32Error error = HoldParent(path, &parent);
  if (error != platform::kErrorSuccess) return error;
  return RemoveTreeInDirectory(parent.Get(), LastComponent(path), on_error);
}

Win32Error RemoveEntryThroughHeldParent(const platform::Path& path, EntryKindToRemove kind) {
  platform::UniqueHandle parent;
  Win32Error error = HoldParent(path, &parent);
  if (error != platform::kErrorSuccess) return error;
  platform::UniqueHandle entry;
  error = platform::OpenEntryInDirectory(parent.Get(), LastComponent(path), kLeafRemovalAccess,
                                         &entry);
  if (error != platform::kErrorSuccess) return error;
  platform::FileStatus status;
  error = platform::GetFileStatusByHandle(entry.Get(), &status);
  if (error != platform::kErrorSuccess) return error;
  const bool directory = (status.attributes & platform::kAttributeDirectory) != 0;
  const bool link = (status.attributes & platform::kAttributeReparsePoint) != 0;
  const bool wanted = kind == EntryKindToRemove::kEntryIsDirectory ? directory && !link
                                                                   : !directory;
  return wanted ? platform::DeleteByHandle(entry.Get()) : platform::kErrorDirectory;
}

}  // namespace vellmora
