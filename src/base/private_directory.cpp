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
  if (owner != platform::kLocalSystemSid && owner != platform::kAdministratorsSid) {
    return platform::kErrorInvalidOwner;
  }
  return platform::kErrorSuccess;
}

platform::Win32Error OwnerOfEntry(const platform::Path& path, std::wstring* owner_sid) {
  platform::UniqueHandle entry;
  const platform::Win32Error error = platform::CreateFileW(
      path, platform::kAccessReadControl, platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &entry);
  return error != platform::kErrorSuccess ? error : platform::GetOwnerSid(entry.Get(), owner_sid);
}

namespace {

platform::Win32Error RecordedOwnerOfPrivateFolder(const platform::Path& parent,
                                                  std::wstring* owner_sid) {
  const std::wstring id = NewGuidString(false);
  if (id.empty()) return platform::kErrorInvalidParameter;
  const platform::Path probe = JoinPath(parent, L".owner-probe-" + id);
  platform::Win32Error error = platform::CreateDirectoryWithSecurityW(probe, kPrivateDirectorySddl);
  if (error != platform::kErrorSuccess) return error;
  platform::UniqueHandle folder;
  error = platform::CreateFileW(
      probe, platform::kAccessDelete | platform::kAccessReadControl | platform::kFileReadAttributes,
      platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &folder);
  if (error != platform::kErrorSuccess) return error;
  error = platform::GetOwnerSid(folder.Get(), owner_sid);
  platform::DeleteByHandle(folder.Get());
  return error;
}

}  // namespace

platform::Win32Error CheckOwnedAsAdministratorsRecord(platform::RawHandle directory,
                                                      const platform::Path& path) {
  platform::Win32Error error = CheckOwnedByAdministrators(directory);
  if (error != platform::kErrorInvalidOwner) return error;
  std::wstring owner;
  std::wstring recorded;
  if (platform::GetOwnerSid(directory, &owner) != platform::kErrorSuccess ||
      RecordedOwnerOfPrivateFolder(path, &recorded) != platform::kErrorSuccess ||
      owner != recorded) {
    return platform::kErrorInvalidOwner;
  }
  return platform::kErrorSuccess;
}

}  // namespace vellmora
