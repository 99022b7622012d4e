/*
 * Sums the bytes a tree holds, walking it the way the removal does. The top is opened by path
 * without following a link, and every folder below it is opened through its parent's handle, so a
 * junction swapped in anywhere counts as a link. Each folder's own handle decides whether it is a
 * folder, a link or a file. Files are added from the listing's status without being opened. The
 * walk keeps the first error, goes on counting the rest, and leaves in *bytes what it counted.
 * DescribeByteCount turns a sum into the text shown to the user.
 */
#include "base/tree_size.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vellmora {
namespace {

using platform::Win32Error;

// Enough to list a folder and read its status; the walk only reads, so nothing here can change the
// tree.
constexpr std::uint32_t kWalkAccess = platform::kFileListDirectory | platform::kFileReadAttributes;

// A directory that is also a reparse point (a junction) is a link here, not a folder.
bool IsFolder(const platform::FileStatus& status) {
  return (status.attributes & platform::kAttributeDirectory) != 0 &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

bool IsLink(const platform::FileStatus& status) {
  return (status.attributes & platform::kAttributeReparsePoint) != 0;
}

// What the open entry holds; a folder is what its own handle says it is, not what a listing said.
Win32Error SizeOfOpenEntry(platform::RawHandle entry, std::uint64_t* bytes) {
  platform::FileStatus status;
  Win32Error error = platform::GetFileStatusByHandle(entry, &status);
  if (error != platform::kErrorSuccess) return error;
  // A link counts as nothing and is never entered, whether it is the top or a folder swapped for
  // one after its parent was listed.
  if (IsLink(status)) return platform::kErrorSuccess;
  if (!IsFolder(status)) {
    *bytes += status.size;
    return platform::kErrorSuccess;
  }
  std::vector<platform::DirectoryEntry> children;
  error = platform::ListDirectoryByHandle(entry, &children);
  if (error != platform::kErrorSuccess) return error;
  Win32Error first = platform::kErrorSuccess;
  for (const platform::DirectoryEntry& child : children) {
    // Files in the listing are summed by the size the listing read, without opening them; only
    // folders are opened, and each is checked again through its own handle.
    if (IsLink(child.status)) continue;
    if (!IsFolder(child.status)) {
      *bytes += child.status.size;
      continue;
    }
    platform::UniqueHandle below;
    error = platform::OpenEntryInDirectory(entry, child.name, kWalkAccess, &below);
    // Removed meanwhile: it holds nothing any more.
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) continue;
    if (error == platform::kErrorSuccess) error = SizeOfOpenEntry(below.Get(), bytes);
    // The first error is kept while later siblings are still counted, so *bytes holds everything
    // reachable except what failed.
    if (error != platform::kErrorSuccess && first == platform::kErrorSuccess) first = error;
  }
  return first;
}

}  // namespace

// *bytes restarts at zero, so a caller's earlier sum is never added to.
Win32Error TreeSizeThroughHandles(const platform::Path& path, std::uint64_t* bytes) {
  *bytes = 0;
  platform::UniqueHandle top;
  Win32Error error =
      platform::CreateFileW(path, kWalkAccess, platform::kShareAll, platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &top);
  if (error != platform::kErrorSuccess) return error;
  return SizeOfOpenEntry(top.Get(), bytes);
}

// 1536 gives "1.5 KiB, 1536 bytes"; 5242880 is divided to 5120, then to 5.0, giving "5.0 MiB,
// 5242880 bytes". The loop stops at TiB, so larger counts stay in TiB, such as "1024.0 TiB".
std::string DescribeByteCount(std::uint64_t bytes) {
  const std::string exact = std::to_string(bytes) + " bytes";
  if (bytes < 1024) return exact;
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  // The largest figure, a 64-bit count in TiB, is about "16777216.0 TiB", well within 32
  // characters.
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f %s", value, kUnits[unit]);
  return std::string(figure) + ", " + exact;
}

}  // namespace vellmora
