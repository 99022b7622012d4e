#include "placement/staging_parent.h"

#include <mutex>
#include <vector>

#include "base/held_folder.h"
#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "placement/abandoned_staging.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

using KeptParent = HeldFolder;

// Lives until the process ends; the system closes the handle then.
KeptParent& Kept() {
  static KeptParent* kept = new KeptParent;
  return *kept;
}

using Notice = std::function<void(const std::string&)>;

// The record of an ended process's staging directory that is name in parent, if there is one.
const RecoveryJournal* AbandonedIn(const std::vector<RecoveryJournal>& records, const Path& parent,
                                   const std::wstring& name) {
  for (const RecoveryJournal& record : records) {
    if (PathKey(record.staging_directory) == PathKey(JoinPath(parent, name))) return &record;
  }
  return nullptr;
}

// Everything goes through one handle, so that the directory emptied and deleted is the one that
// was checked, wherever someone may rename it meanwhile. kErrorSuccess once the parent is gone.
platform::Win32Error RemoveUnprovedParent(const Path& parent, const Notice& notice) {
  platform::UniqueHandle directory;
  platform::Win32Error error = platform::CreateFileW(
      parent, platform::kAccessDelete | platform::kFileListDirectory | platform::kFileReadAttributes,
      platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &directory);
  if (error != platform::kErrorSuccess) return error;
  platform::FileStatus status;
  error = platform::GetFileStatusByHandle(directory.Get(), &status);
  if (error != platform::kErrorSuccess) return error;
  if ((status.attributes & platform::kAttributeReparsePoint) ||
      !(status.attributes & platform::kAttributeDirectory)) {
    return platform::kErrorInvalidOwner;
  }
  std::vector<platform::DirectoryEntry> entries;
  error = platform::ListDirectoryByHandle(directory.Get(), &entries);
  if (error != platform::kErrorSuccess) return error;
  const std::vector<RecoveryJournal> abandoned = AbandonedStagingRecords();
  // A recorded name that is a link now is no staging tree of that run's.
  for (const platform::DirectoryEntry& entry : entries) {
    if (!AbandonedIn(abandoned, parent, entry.name) ||
        (entry.status.attributes & platform::kAttributeReparsePoint) ||
        !(entry.status.attributes & platform::kAttributeDirectory)) {
      return platform::kErrorInvalidOwner;
    }
  }
  for (const platform::DirectoryEntry& entry : entries) {
    const RecoveryJournal& record = *AbandonedIn(abandoned, parent, entry.name);
    notice("Recovery notice: the staging directory " + ToUtf8(record.staging_directory) +
           " of the ended process " + std::to_string(record.process_id) + " is removed.");
    error = RemoveTreeInDirectory(directory.Get(), entry.name, OnRemovalError::kContinue);
    if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound &&
        error != platform::kErrorPathNotFound) {
      return error;
    }
    ForgetStagingDirectory(record.staging_directory);
  }
  return platform::DeleteByHandle(directory.Get());
}

// An existing ".VellmoraInstaller" is used only when it is a real directory that no ordinary
// user owns; its access list is then made private again, through a handle to that very
// directory, so that a swap between the check and the change cannot redirect it. *unproved tells
// that it was refused for its owner alone.
platform::Win32Error SecureExistingParent(const Path& parent, bool* unproved) {
  *unproved = false;
  platform::FileStatus status;
  platform::Win32Error error = platform::GetFileStatus(parent, &status);
  if (error != platform::kErrorSuccess) return error;
  if (status.attributes & platform::kAttributeReparsePoint) {
    return platform::kErrorReparsePointEncountered;
  }
  if (!(status.attributes & platform::kAttributeDirectory)) return platform::kErrorDirectory;
  platform::UniqueHandle directory;
  error = platform::CreateFileW(parent, platform::kAccessReadControl | platform::kAccessWriteDac,
                                platform::kShareAll, platform::kOpenExisting,
                                platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                &directory);
  if (error != platform::kErrorSuccess) return error;
  error = CheckOwnedByAdministrators(directory.Get());
  if (error != platform::kErrorSuccess) {
    *unproved = true;
    return error;
  }
  return platform::SetSecuritySddl(directory.Get(), kPrivateDaclSddl);
}

// The caller holds kept.lock.
platform::Win32Error CreateKeptParent(KeptParent& kept, const Path& parent) {
  platform::Win32Error error =
      platform::CreateDirectoryWithSecurityW(parent, kPrivateDirectorySddl);
  if (error != platform::kErrorSuccess) return error;
  // Without the handle the parent still serves this call; a later one proves it by its owner.
  // Read access, because a handle that may only read attributes takes part in no sharing check
  // and so would keep nobody from renaming the parent.
  platform::UniqueHandle handle;
  if (platform::CreateFileW(parent, platform::kGenericRead,
                            platform::kShareRead | platform::kShareWrite, platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                            &handle) == platform::kErrorSuccess) {
    kept.handle = std::move(handle);
    kept.path = parent;
  }
  return platform::kErrorSuccess;
}

}  // namespace

platform::Win32Error PrepareStagingParent(const Path& parent, bool* existed,
                                          const Notice& notice) {
  *existed = false;
  KeptParent& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (HoldsFolderAt(kept, parent)) return platform::kErrorSuccess;
  platform::Win32Error error = CreateKeptParent(kept, parent);
  if (error != platform::kErrorAlreadyExists) return error;
  *existed = true;
  bool unproved = false;
  error = SecureExistingParent(parent, &unproved);
  if (!unproved) return error;
  const platform::Win32Error refused = error;
  if (RemoveUnprovedParent(parent, notice) != platform::kErrorSuccess) return refused;
  notice("Recovery notice: the staging parent " + ToUtf8(parent) +
         ", whose owner could not be proved, was replaced.");
  // Made anew, exclusively: one that someone else made in between is refused.
  error = CreateKeptParent(kept, parent);
  return error == platform::kErrorSuccess ? error : refused;
}

void ReleaseStagingParentWhenEmpty(const Path& parent) {
  KeptParent& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (!HoldsFolderAt(kept, parent)) return;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(parent, &entries) != platform::kErrorSuccess || !entries.empty()) {
    return;
  }
  kept.handle.Reset();
  kept.path.clear();
}

}  // namespace vellmora
