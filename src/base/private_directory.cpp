/*
 * Checks who owns a directory through the owner SID of its open handle. LocalSystem or
 * Administrators pass outright. Otherwise the owner is compared with the one the system actually
 * records for a folder just made with an Administrators owner. CheckOwnedAsAdministratorsRecord
 * gets that record by creating a probe folder inside the directory and deleting it again.
 */
#include "base/private_directory.h"

#include <string>

#include "base/path_helpers.h"
#include "base/system_helpers.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {

platform::Win32Error CheckOwnedByAdministrators(platform::RawHandle directory) {
  std::wstring owner;
  const platform::Win32Error error = platform::GetOwnerSid(directory, &owner);
  if (error != platform::kErrorSuccess) return error;
  // Any other owner gives kErrorInvalidOwner, while an error from the query is passed through
  // unchanged.
  if (owner != platform::kLocalSystemSid && owner != platform::kAdministratorsSid) {
    return platform::kErrorInvalidOwner;
  }
  return platform::kErrorSuccess;
}

platform::Win32Error OwnerOfEntry(const platform::Path& path, std::wstring* owner_sid) {
  platform::UniqueHandle entry;
  // Read-control access suffices to read the owner; opening the reparse point reports a link's own
  // owner, and backup semantics allows a directory to be opened.
  const platform::Win32Error error = platform::CreateFileW(
      path, platform::kAccessReadControl, platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &entry);
  return error != platform::kErrorSuccess ? error : platform::GetOwnerSid(entry.Get(), owner_sid);
}

platform::Win32Error CheckOwnedLikePrivateFolder(platform::RawHandle directory,
                                                 const platform::Path& own_private_folder) {
  const platform::Win32Error error = CheckOwnedByAdministrators(directory);
  // Only an owner mismatch goes on to the comparison; success and query errors return as they are.
  if (error != platform::kErrorInvalidOwner) return error;
  std::wstring owner;
  std::wstring own_owner;
  // Failing to read either owner counts as a mismatch rather than as the query's error.
  if (platform::GetOwnerSid(directory, &owner) != platform::kErrorSuccess ||
      OwnerOfEntry(own_private_folder, &own_owner) != platform::kErrorSuccess ||
      owner != own_owner) {
    return platform::kErrorInvalidOwner;
  }
  return platform::kErrorSuccess;
}

platform::Win32Error CheckOwnedAsAdministratorsRecord(platform::RawHandle directory,
                                                      const platform::Path& path) {
  platform::Win32Error error = CheckOwnedByAdministrators(directory);
  if (error != platform::kErrorInvalidOwner) return error;
  // A fresh GUID-based name keeps the probe from colliding with an existing entry.
  const std::wstring id = NewGuidString(false);
  const platform::Path probe = JoinPath(path, L".owner-probe-" + id);
  // An empty id or a failed creation leaves no record to compare against, so the directory is
  // refused.
  if (id.empty() ||
      platform::CreateDirectoryWithSecurityW(probe, kPrivateDirectorySddl) !=
          platform::kErrorSuccess) {
    return platform::kErrorInvalidOwner;
  }
  platform::UniqueHandle made;
  // Opened with delete access so that the entry removed later is the one opened here, found
  // through its handle rather than its name.
  error = platform::CreateFileW(probe, platform::kAccessDelete | platform::kFileReadAttributes,
                                platform::kShareAll, platform::kOpenExisting,
                                platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                &made);
  if (error != platform::kErrorSuccess) return error;
  error = CheckOwnedLikePrivateFolder(directory, probe);
  // The probe is deleted whatever the comparison gave, and that result is returned.
  platform::DeleteByHandle(made.Get());
  return error;
}

}  // namespace vellmora
