/*
 * Makes or vets a folder that an elevated process will write into. Without elevation it makes a
 * plain folder and accepts it only when a real directory stands there. With elevation it creates
 * the folder with a restrictive access list. If a folder already exists there, it is kept only
 * when ProvesItself accepts its owner; otherwise it is renamed aside under a fresh GUID suffix and
 * created anew.
 */
#include "base/administrators_folder.h"

#include <string>

#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/system_helpers.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

// Status is read from the path itself, and a reparse point is rejected even when it points at a
// directory.
bool IsRealDirectory(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
         (status.attributes & platform::kAttributeDirectory) != 0 &&
         (status.attributes & platform::kAttributeReparsePoint) == 0;
}

// The folder itself proves to be one only administrators made.
bool ProvesItself(const platform::Path& folder) {
  std::wstring owner;
  std::wstring parent_owner;
  // The parent's owner is read only when the owner is neither LocalSystem nor Administrators.
  return IsRealDirectory(folder) && OwnerOfEntry(folder, &owner) == platform::kErrorSuccess &&
         (owner == platform::kLocalSystemSid || owner == platform::kAdministratorsSid ||
          (OwnerOfEntry(ParentPath(folder), &parent_owner) == platform::kErrorSuccess &&
           owner == parent_owner));
}

bool Elevated() {
  bool elevated = false;
  return platform::GetTokenElevation(&elevated) == platform::kErrorSuccess && elevated;
}

}  // namespace

platform::Win32Error PrepareAdministratorsFolder(const platform::Path& folder,
                                                 platform::Path* set_aside) {
  set_aside->clear();
  // The result of creation is ignored: only whether a real directory now stands at the name
  // decides.
  if (!Elevated()) {
    platform::CreateDirectoryW(folder);
    return IsRealDirectory(folder) ? platform::kErrorSuccess
                                   : platform::kErrorReparsePointEncountered;
  }
  platform::Win32Error error = platform::CreateDirectoryWithSecurityW(folder, kReadableByUsersSddl);
  // Success and every error other than "already exists" go straight back; only an existing folder
  // is examined.
  if (error != platform::kErrorAlreadyExists) return error;
  if (ProvesItself(folder)) return platform::kErrorSuccess;
  // Renamed by its own name: a link goes as the link, and nothing inside is touched.
  const std::wstring id = NewGuidString(false);
  // Without a unique suffix no rename is attempted.
  if (id.empty()) return platform::kErrorInvalidParameter;
  const platform::Path aside = folder + L".set-aside-" + id;
  // Flags 0 mean no replacement: the rename fails if the set-aside name already exists.
  error = platform::MoveFileExW(folder, aside, 0);
  if (error != platform::kErrorSuccess) return error;
  *set_aside = aside;
  // One that someone made again in between is not used.
  return platform::CreateDirectoryWithSecurityW(folder, kReadableByUsersSddl);
}

}  // namespace vellmora
