#include "placement/access_plan.h"

#include "base/path_helpers.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

using platform::Win32Error;

// No data access: a file that a program holds without read sharing still has its list set, as
// icacls sets it. A folder is listed through a second handle (FILE_LIST_DIRECTORY is
// FILE_READ_DATA on a file), proven to be the same entry.
constexpr std::uint32_t kEntryAccess =
    platform::kAccessReadControl | platform::kAccessWriteDac | platform::kFileReadAttributes;
constexpr std::uint32_t kListAccess = platform::kFileListDirectory | platform::kFileReadAttributes;

bool SamePath(const Path& a, const Path& b) { return PathKey(a) == PathKey(b); }

bool SingleName(platform::RawHandle entry, const platform::FileStatus& status) {
  if (status.attributes & platform::kAttributeDirectory) return true;
  std::uint32_t links = 0;
  return platform::GetLinkCountByHandle(entry, &links) == platform::kErrorSuccess && links == 1;
}

// The step acts on path itself.
bool Reaches(const AccessStep& step, const Path& path) {
  return SamePath(step.target, path) || (step.recursive && IsPathInside(path, step.target));
}

// Something below path is still to be acted on.
bool ActsBelow(const AccessStep& step, const Path& path) {
  return IsPathInside(step.target, path) || (step.recursive && Reaches(step, path));
}

class PlanWalk {
 public:
  PlanWalk(std::vector<AccessStep>* steps, std::vector<Path>* left_alone)
      : steps_(*steps), left_alone_(*left_alone) {}

  // Sets the entry name of the held directory, open at handle, and then, where needed,
  // everything below it.
  void Visit(platform::RawHandle directory, const std::wstring& name, platform::RawHandle handle,
             const Path& path, const AccessList& parent, bool is_directory) {
    std::wstring sddl;
    AccessList current;
    Win32Error error = platform::GetSecuritySddl(handle, &sddl);
    if (error == platform::kErrorSuccess && !ParseAccessList(sddl, &current)) {
      error = platform::kErrorInvalidParameter;
    }
    if (error != platform::kErrorSuccess) return Fail(path, error);
    AccessList next = current;
    for (AccessStep& step : steps_) {
      if (!Reaches(step, path)) continue;
      ApplyAccessChange(step.change, is_directory, &next);
      ++step.entries;
    }
    std::erase_if(next.entries,
                  [](const AccessEntry& entry) { return (entry.flags & kAceInherited) != 0; });
    if (!next.protected_dacl) {
      for (AccessEntry& entry : InheritedEntries(parent, is_directory, current.owner)) {
        next.entries.push_back(std::move(entry));
      }
    }
    const bool changed =
        next.protected_dacl != current.protected_dacl || next.entries != current.entries;
    if (changed) {
      error = platform::SetEntrySecuritySddl(handle, FormatDacl(next));
      if (error != platform::kErrorSuccess) return Fail(path, error);
    }
    if (!is_directory || !(changed || StepsBelow(path))) return;
    platform::UniqueHandle lister;
    error = platform::OpenEntryInDirectory(directory, name, kListAccess, &lister);
    platform::FileIdentity listed;
    platform::FileIdentity held;
    if (error == platform::kErrorSuccess) {
      error = platform::GetFileIdentityByHandle(lister.Get(), &listed);
    }
    if (error == platform::kErrorSuccess) error = platform::GetFileIdentityByHandle(handle, &held);
    // Swapped since it was opened: what the name holds now is not what was set.
    if (error == platform::kErrorSuccess && !(listed == held)) {
      error = platform::kErrorReparsePointEncountered;
    }
    if (error != platform::kErrorSuccess) return Fail(path, error);
    VisitChildren(lister.Get(), path, next);
  }

 private:
  void VisitChildren(platform::RawHandle directory, const Path& path, const AccessList& list) {
    std::vector<platform::DirectoryEntry> children;
    Win32Error error = platform::ListDirectoryByHandle(directory, &children);
    if (error != platform::kErrorSuccess) return Fail(path, error);
    for (const platform::DirectoryEntry& child : children) {
      const Path child_path = JoinPath(path, child.name);
      platform::UniqueHandle handle;
      error = platform::OpenEntryInDirectory(directory, child.name, kEntryAccess, &handle);
      // Gone since the listing: nothing left to set.
      if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) continue;
      platform::FileStatus status;
      if (error == platform::kErrorSuccess) {
        error = platform::GetFileStatusByHandle(handle.Get(), &status);
      }
      if (error != platform::kErrorSuccess) {
        Fail(child_path, error);
        continue;
      }
      if (status.attributes & platform::kAttributeReparsePoint) {
        // A link is never entered nor changed: where a step meant to act on it, the step fails.
        if (StepsAt(child_path)) Fail(child_path, platform::kErrorReparsePointEncountered);
        continue;
      }
      if (!SingleName(handle.Get(), status)) {
        // A file with another name shares its list with that name, wherever it is: it stays as
        // it is.
        left_alone_.push_back(child_path);
        continue;
      }
      Visit(directory, child.name, handle.Get(), child_path, list,
            (status.attributes & platform::kAttributeDirectory) != 0);
    }
  }

  bool StepsAt(const Path& path) const {
    for (const AccessStep& step : steps_) {
      if (Reaches(step, path) || ActsBelow(step, path)) return true;
    }
    return false;
  }

  bool StepsBelow(const Path& path) const {
    for (const AccessStep& step : steps_) {
      if (ActsBelow(step, path)) return true;
    }
    return false;
  }

  // The error belongs to every step that reaches the entry or holds it below its target.
  void Fail(const Path& path, Win32Error error) {
    for (AccessStep& step : steps_) {
      if (!SamePath(step.target, path) && !IsPathInside(path, step.target)) continue;
      if (step.error != platform::kErrorSuccess) continue;
      step.error = error;
      step.failed_entry = path;
    }
  }

  std::vector<AccessStep>& steps_;
  std::vector<Path>& left_alone_;
};

Win32Error OpenParent(const Path& top, platform::UniqueHandle* parent, AccessList* list) {
  Win32Error error = platform::CreateFileW(
      ParentPath(top), platform::kAccessReadControl | platform::kFileListDirectory,
      platform::kShareAll, platform::kOpenExisting, platform::kFlagBackupSemantics, parent);
  std::wstring sddl;
  if (error == platform::kErrorSuccess) error = platform::GetSecuritySddl(parent->Get(), &sddl);
  if (error == platform::kErrorSuccess && !ParseAccessList(sddl, list)) {
    error = platform::kErrorInvalidParameter;
  }
  return error;
}

}  // namespace

Win32Error ApplyAccessPlan(const Path& top, std::vector<AccessStep>* steps,
                           std::vector<Path>* left_alone) {
  platform::UniqueHandle parent;
  AccessList parent_list;
  Win32Error error = OpenParent(top, &parent, &parent_list);
  if (error != platform::kErrorSuccess) return error;
  platform::UniqueHandle handle;
  error = platform::OpenEntryInDirectory(parent.Get(), LastComponent(top), kEntryAccess, &handle);
  platform::FileStatus status;
  if (error == platform::kErrorSuccess) error = platform::GetFileStatusByHandle(handle.Get(), &status);
  if (error != platform::kErrorSuccess) return error;
  if (status.attributes & platform::kAttributeReparsePoint) {
    return platform::kErrorReparsePointEncountered;
  }
  if (!(status.attributes & platform::kAttributeDirectory)) return platform::kErrorDirectory;
  PlanWalk(steps, left_alone)
      .Visit(parent.Get(), LastComponent(top), handle.Get(), top, parent_list, true);
  return platform::kErrorSuccess;
}

}  // namespace vellmora
