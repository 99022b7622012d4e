/*
 * Removes a file or a directory tree by working through open handles only. Each entry is opened by
 * name relative to its parent's handle, and its kind is read from that handle. A real directory
 * has its children removed first, and then the entry itself is deleted. RemoveChild opens an
 * entry, RemoveOpenEntry decides and deletes, and RemoveChildren lists a directory and calls
 * RemoveChild for each name, so the three recurse together. With kStop the first failure ends the
 * walk; otherwise the walk goes on and the first failure is what is returned.
 */
#include "app/tree_removal.h"

#include <vector>

#include "platform/files.h"

namespace vellmora {
namespace {

using platform::Win32Error;

// Full access for removal: deleting, listing children, and reading and clearing attributes such as
// read-only.
constexpr std::uint32_t kRemovalAccess = platform::kAccessDelete | platform::kFileListDirectory |
                                         platform::kFileReadAttributes |
                                         platform::kFileWriteAttributes;
// Enough to delete an entry whose access list denies the rest to administrators; such an entry
// is then removed as a leaf or not at all.
constexpr std::uint32_t kLeafRemovalAccess =
    platform::kAccessDelete | platform::kFileReadAttributes;

// An entry that vanished after it was listed or named counts as removed, not as a failure.
bool IsGone(Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

Win32Error RemoveOpenEntry(platform::RawHandle entry, OnRemovalError on_error);

Win32Error RemoveChild(platform::RawHandle directory, const std::wstring& name,
                       OnRemovalError on_error) {
  platform::UniqueHandle handle;
  Win32Error error = platform::OpenEntryInDirectory(directory, name, kRemovalAccess, &handle);
  // Only a denial is retried, and with the narrower access; any other open error is returned as it
  // is.
  if (error == platform::kErrorAccessDenied) {
    error = platform::OpenEntryInDirectory(directory, name, kLeafRemovalAccess, &handle);
  }
  if (error != platform::kErrorSuccess) return error;
  return RemoveOpenEntry(handle.Get(), on_error);
}

// A failed listing still lets the continue mode walk whatever names were returned, and that
// listing error stays the first error.
Win32Error RemoveChildren(platform::RawHandle directory, OnRemovalError on_error) {
  std::vector<platform::DirectoryEntry> children;
  Win32Error first = platform::ListDirectoryByHandle(directory, &children);
  if (first != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return first;
  for (const platform::DirectoryEntry& child : children) {
    const Win32Error error = RemoveChild(directory, child.name, on_error);
    // Vanished children are skipped: they are neither a stop reason nor recorded as the first
    // error.
    if (IsGone(error)) continue;
    if (error != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return error;
    // Only the earliest failure is kept; later ones are dropped.
    if (first == platform::kErrorSuccess) first = error;
  }
  return first;
}

// What the entry is comes from its own handle, never from the listing that named it.
Win32Error RemoveOpenEntry(platform::RawHandle entry, OnRemovalError on_error) {
  platform::FileStatus status;
  Win32Error error = platform::GetFileStatusByHandle(entry, &status);
  if (error != platform::kErrorSuccess) return error;
  // A reparse point is deleted as itself even when it is marked as a directory, so its target is
  // never walked.
  const bool link = (status.attributes & platform::kAttributeReparsePoint) != 0;
  const bool directory = (status.attributes & platform::kAttributeDirectory) != 0;
  Win32Error first =
      directory && !link ? RemoveChildren(entry, on_error) : platform::kErrorSuccess;
  // In continue mode the entry's own deletion is still attempted after its children failed, but
  // the children's error is the one returned.
  if (first != platform::kErrorSuccess && on_error == OnRemovalError::kStop) return first;
  // The read-only attribute is cleared first, because Windows refuses to delete a read-only entry.
  if (status.attributes & platform::kAttributeReadOnly) {
    error = platform::SetFileAttributesByHandle(
        entry, status.attributes & ~platform::kAttributeReadOnly);
    // When children already failed, their error wins over the attribute error.
    if (error != platform::kErrorSuccess) return first != platform::kErrorSuccess ? first : error;
  }
  error = platform::DeleteByHandle(entry);
  // An entry already gone by the time of deletion is success.
  if (IsGone(error)) error = platform::kErrorSuccess;
  return first != platform::kErrorSuccess ? first : error;
}

}  // namespace

// Backup semantics lets a directory be opened as a handle, and opening the reparse point means a
// link at the path is removed as the link, not as its target.
Win32Error RemoveTreeThroughHandles(const platform::Path& path, OnRemovalError on_error) {
  platform::UniqueHandle top;
  const std::uint32_t flags = platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint;
  Win32Error error = platform::CreateFileW(path, kRemovalAccess, platform::kShareAll,
                                           platform::kOpenExisting, flags, &top);
  if (error == platform::kErrorAccessDenied) {
    error = platform::CreateFileW(path, kLeafRemovalAccess, platform::kShareAll,
                                  platform::kOpenExisting, flags, &top);
  }
  if (error != platform::kErrorSuccess) return error;
  return RemoveOpenEntry(top.Get(), on_error);
}

// The entry is named relative to an already open directory handle, so no path above it is resolved
// again.
Win32Error RemoveTreeInDirectory(platform::RawHandle directory, const std::wstring& name,
                                 OnRemovalError on_error) {
  return RemoveChild(directory, name, on_error);
}

}  // namespace vellmora
