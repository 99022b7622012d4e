#include "base/private_directory.h"

#include <string>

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

}  // namespace vellmora
