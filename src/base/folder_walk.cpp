/*
 * Reaches a folder from its drive root one component at a time, each level opened relative to its
 * parent's handle and proven a real directory, then deletes or writes files through that folder's
 * handle. OpenLevel is the single step of OpenDirectoryThroughParents, and WriteNewFileInDirectory
 * clears the name with DeleteFileInDirectory before creating the file exclusively.
 */
#include "base/folder_walk.h"

#include <cstdint>

#include "base/path_helpers.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// Levels need only listing and attribute access; an entry opened for deletion also needs its
// attributes read to check its kind.
constexpr std::uint32_t kLevelAccess = platform::kFileListDirectory | platform::kFileReadAttributes;
constexpr std::uint32_t kEntryAccess = platform::kAccessDelete | platform::kFileReadAttributes;

bool IsRealDirectory(platform::RawHandle handle) {
  platform::FileStatus status;
  return platform::GetFileStatusByHandle(handle, &status) == platform::kErrorSuccess &&
         (status.attributes & platform::kAttributeDirectory) != 0 &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

// The next level below parent: opened itself, or made there when missing and wanted.
platform::UniqueHandle OpenLevel(platform::RawHandle parent, const std::wstring& name,
                                 bool create_missing) {
  platform::UniqueHandle level;
  platform::Win32Error error = platform::OpenEntryInDirectory(parent, name, kLevelAccess, &level);
  // Only a missing name is created; any other open failure, such as access denied, ends the walk.
  if (error == platform::kErrorFileNotFound && create_missing) {
    error = platform::CreateDirectoryInDirectory(parent, name, kLevelAccess, platform::kShareAll,
                                                 &level);
  }
  // A level that is a link or a file yields an invalid handle, which stops
  // OpenDirectoryThroughParents.
  if (error != platform::kErrorSuccess || !IsRealDirectory(level.Get())) return {};
  return level;
}

}  // namespace

platform::UniqueHandle OpenDirectoryThroughParents(const platform::Path& path, bool create_missing) {
  const platform::Path normal = LexicallyNormal(path);
  const platform::Path root = RootOf(normal);
  // The root must be exactly three characters long, as in C:\.
  if (!IsAbsolutePath(normal) || root.size() != 3) return {};
  platform::UniqueHandle level;
  if (platform::CreateFileW(root, kLevelAccess, platform::kShareAll, platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                            &level) != platform::kErrorSuccess) {
    return {};
  }
  std::size_t at = root.size();
  while (at < normal.size()) {
    std::size_t end = normal.find(L'\\', at);
    if (end == platform::Path::npos) end = normal.size();
    // Empty components from doubled or trailing separators are skipped; for C:\a\b, at starts at 3
    // and the loop opens a, then b.
    if (end > at) {
      level = OpenLevel(level.Get(), normal.substr(at, end - at), create_missing);
      if (!level.Valid()) return {};
    }
    at = end + 1;
  }
  return level;
}

platform::Win32Error DeleteFileInDirectory(platform::RawHandle folder, const std::wstring& name) {
  platform::UniqueHandle entry;
  platform::Win32Error error = platform::OpenEntryInDirectory(folder, name, kEntryAccess, &entry);
  if (error != platform::kErrorSuccess) return error;
  platform::FileStatus status;
  error = platform::GetFileStatusByHandle(entry.Get(), &status);
  if (error != platform::kErrorSuccess) return error;
  // Checked before deleting, so a directory or junction at the name is never removed here.
  if (status.attributes & platform::kAttributeDirectory) return platform::kErrorDirectory;
  return platform::DeleteByHandle(entry.Get());
}

platform::Win32Error WriteNewFileInDirectory(platform::RawHandle folder, const std::wstring& name,
                                             const std::string& bytes) {
  platform::Win32Error error = DeleteFileInDirectory(folder, name);
  // A missing file is fine; any other failure, a directory at the name included, stops the write.
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) return error;
  platform::UniqueHandle file;
  error = platform::CreateFileInDirectory(folder, name.c_str(), platform::kGenericWrite, 0,
                                          platform::kCreateNew, platform::kAttributeNormal, &file);
  if (error != platform::kErrorSuccess) return error;
  std::uint32_t written = 0;
  error = platform::WriteFile(file.Get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                              &written);
  // A write that takes fewer bytes than given is reported as kErrorWriteFault.
  if (error == platform::kErrorSuccess && written != bytes.size()) error = platform::kErrorWriteFault;
  return error;
}

}  // namespace vellmora
