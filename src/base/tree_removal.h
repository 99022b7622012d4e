#pragma once
// Removing a tree that others may write to while it goes, as the elevated installer must. Two
// promises:
//   - nothing outside the tree is removed or changed. The top is opened without following a
//     link, every entry below is opened through its parent's handle without following a link,
//     and each change (clearing read-only, deleting) goes through the entry's own handle. A
//     folder swapped for a junction after its parent was listed is therefore removed as the
//     junction, and what the junction points at is never entered.
//   - entries that others remove meanwhile count as removed.
// A link, at the top or anywhere below, is a leaf: it is removed itself.

#include "base/tree_listing.h"
#include "platform/types.h"

namespace vellmora {

enum class OnRemovalError { kStop, kContinue };

// Removes path and everything below it. kErrorFileNotFound or kErrorPathNotFound when path is
// missing; otherwise kErrorSuccess or the first error met. kStop ends the walk there (a caller
// that retries the whole removal counts one failure per attempt); kContinue first removes
// everything else it can. What was removed stays removed.
// listed, when given, is what a walk of the same tree just saw (IsPlainDirectoryTree): its folders
// are then not listed again. It only names what to remove; what each entry is still comes from
// its own handle, and a folder that holds more than listed is listed again before it goes.
platform::Win32Error RemoveTreeThroughHandles(const platform::Path& path, OnRemovalError on_error,
                                              const TreeListing* listed = nullptr);
// The same for the entry name of an open directory (a handle with kFileListDirectory), reached
// through that handle, for a caller that holds the directory open so that it cannot be swapped.
platform::Win32Error RemoveTreeInDirectory(platform::RawHandle directory, const std::wstring& name,
                                           OnRemovalError on_error,
                                           const TreeListing* listed = nullptr);
// The same for path, reached through its parent held open (a real directory, opened itself), for
// a tree in a folder its user may change (LocalAppData, Programs, Desktop): a parent swapped for a
// junction would otherwise take the removal into the junction's target. kErrorPathNotFound when
// the parent is missing, kErrorReparsePointEncountered when it is a link or no directory.
platform::Win32Error RemoveTreeThroughHeldParent(const platform::Path& path,
                                                 OnRemovalError on_error);
// One entry at path, through its parent held open and its own handle: an empty real directory
// (kEntryIsDirectory; one that holds anything gives kErrorDirNotEmpty) or a file, a file link
// going as the link (kEntryIsFile). Anything else stays: kErrorDirectory.
enum class EntryKindToRemove { kEntryIsDirectory, kEntryIsFile };
platform::Win32Error RemoveEntryThroughHeldParent(const platform::Path& path,
                                                  EntryKindToRemove kind);

}  // namespace vellmora
