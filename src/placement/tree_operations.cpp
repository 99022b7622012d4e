#include "placement/tree_operations.h"

#include <vector>

#include "base/folder_walk.h"
#include "base/path_helpers.h"
#include "base/retry_transient.h"
#include "base/tree_removal.h"
#include "platform/files.h"

namespace vellmora {
namespace {

bool IsLink(const platform::FileStatus& status) {
  return (status.attributes & platform::kAttributeReparsePoint) != 0;
}

bool IsDirectory(const platform::FileStatus& status) {
  return (status.attributes & platform::kAttributeDirectory) != 0;
}

Win32Error Retried(const std::function<Win32Error()>& operation, int* attempts) {
  Win32Error last = platform::kErrorSuccess;
  RetryTransient(
      [&] {
        last = operation();
        return last;
      },
      kTransientAttempts, attempts);
  return last;
}

// The roots live in folders their users may change (LocalAppData, a drive root): the entry is
// opened through its folder, reached from the drive root without passing a link, and renamed
// through its own handle into the new name's folder reached the same way, so that no link put on
// either path takes the rename elsewhere.
Win32Error RenameThroughHandles(const Path& from, const Path& to) {
  const platform::UniqueHandle from_folder = OpenDirectoryThroughParents(ParentPath(from), false);
  if (!from_folder.Valid()) return platform::kErrorPathNotFound;
  platform::UniqueHandle entry;
  Win32Error error = platform::OpenEntryInDirectory(
      from_folder.Get(), LastComponent(from), platform::kAccessDelete | platform::kFileReadAttributes,
      &entry);
  if (error != platform::kErrorSuccess) return error;
  const platform::UniqueHandle to_folder = OpenDirectoryThroughParents(ParentPath(to), false);
  if (!to_folder.Valid()) return platform::kErrorPathNotFound;
  return platform::RenameEntryIntoDirectory(entry.Get(), to_folder.Get(), LastComponent(to));
}

}  // namespace

bool RenameRetried(const Path& from, const Path& to, Win32Error* error, int* attempts) {
  Win32Error last = platform::kErrorSuccess;
  bool renamed = RetryTransient(
      [&] {
        last = RenameThroughHandles(from, to);
        return last;
      },
      kTransientAttempts, attempts);
  if (error) *error = last;
  return renamed;
}

Win32Error RemoveTreeWithoutFollowingLinks(const Path& path, const TreeListing* listed) {
  // The top too is reached through its folder, as the renames reach it: a root's folder may be
  // one its user can change (LocalAppData), where a path looked up again could lead elsewhere.
  const platform::UniqueHandle folder = OpenDirectoryThroughParents(ParentPath(path), false);
  if (!folder.Valid()) {
    platform::FileStatus status;
    return platform::GetFileStatus(ParentPath(path), &status) == platform::kErrorSuccess
               ? platform::kErrorReparsePointEncountered
               : platform::kErrorPathNotFound;
  }
  return RemoveTreeInDirectory(folder.Get(), LastComponent(path), OnRemovalError::kStop, listed);
}

Win32Error CopyTreeWithoutFollowingLinks(const Path& source, const Path& target, int* attempts) {
  std::vector<platform::DirectoryEntry> entries;
  Win32Error error = Retried([&] { return platform::ListDirectory(source, &entries); }, attempts);
  if (error != platform::kErrorSuccess) return error;
  for (const auto& entry : entries) {
    const Path from = JoinPath(source, entry.name);
    const Path to = JoinPath(target, entry.name);
    if (IsLink(entry.status) || entry.status.attributes == platform::kInvalidFileAttributes) {
      return platform::kErrorReparsePointEncountered;
    }
    if (IsDirectory(entry.status)) {
      error = Retried([&] { return platform::CreateDirectoryW(to); }, attempts);
      if (error == platform::kErrorSuccess) error = CopyTreeWithoutFollowingLinks(from, to, attempts);
    } else {
      error = Retried([&] { return platform::CopyFileW(from, to, true); }, attempts);
    }
    if (error != platform::kErrorSuccess) return error;
  }
  return platform::kErrorSuccess;
}

}  // namespace vellmora
