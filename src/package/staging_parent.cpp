#include "package/staging_parent.h"

#include <mutex>
#include <vector>

#include "app/path_helpers.h"
#include "app/private_directory.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

struct KeptParent {
  std::mutex lock;
  platform::UniqueHandle handle;
  Path path;
};

// Lives until the process ends; the system closes the handle then.
KeptParent& Kept() {
  static KeptParent* kept = new KeptParent;
  return *kept;
}

platform::Win32Error IdentityAt(const Path& path, platform::FileIdentity* identity) {
  platform::UniqueHandle entry;
  platform::Win32Error error = platform::CreateFileW(
      path, platform::kFileReadAttributes, platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &entry);
  if (error != platform::kErrorSuccess) return error;
  return platform::GetFileIdentityByHandle(entry.Get(), identity);
}

// The caller holds kept.lock.
bool IsKeptParent(KeptParent& kept, const Path& parent) {
  if (!kept.handle.Valid() || PathKey(kept.path) != PathKey(parent)) return false;
  platform::FileIdentity held, named;
  if (platform::GetFileIdentityByHandle(kept.handle.Get(), &held) == platform::kErrorSuccess &&
      IdentityAt(parent, &named) == platform::kErrorSuccess && held == named) {
    return true;
  }
  // A handle that no longer names the parent is forgotten, never closed: its value may belong
  // to another object by now.
  kept.handle.Release();
  kept.path.clear();
  return false;
}

// An existing ".VellmoraInstaller" is used only when it is a real directory that no ordinary
// user owns; its access list is then made private again, through a handle to that very
// directory, so that a swap between the check and the change cannot redirect it.
platform::Win32Error SecureExistingParent(const Path& parent) {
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
  if (error != platform::kErrorSuccess) return error;
  return platform::SetSecuritySddl(directory.Get(), kPrivateDaclSddl);
}

}  // namespace

platform::Win32Error PrepareStagingParent(const Path& parent, bool* existed) {
  *existed = false;
  KeptParent& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (IsKeptParent(kept, parent)) return platform::kErrorSuccess;
  platform::Win32Error error =
      platform::CreateDirectoryWithSecurityW(parent, kPrivateDirectorySddl);
  if (error == platform::kErrorAlreadyExists) {
    *existed = true;
    return SecureExistingParent(parent);
  }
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

void ReleaseStagingParentWhenEmpty(const Path& parent) {
  KeptParent& kept = Kept();
  std::lock_guard<std::mutex> guard(kept.lock);
  if (!IsKeptParent(kept, parent)) return;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(parent, &entries) != platform::kErrorSuccess || !entries.empty()) {
    return;
  }
  kept.handle.Reset();
  kept.path.clear();
}

}  // namespace vellmora
