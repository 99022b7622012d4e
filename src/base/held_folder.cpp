#include "base/held_folder.h"

#include "base/path_helpers.h"
#include "platform/files.h"

namespace vellmora {
namespace {

platform::Win32Error IdentityAt(const platform::Path& path, platform::FileIdentity* identity) {
  platform::UniqueHandle entry;
  platform::Win32Error error = platform::CreateFileW(
      path, platform::kFileReadAttributes, platform::kShareAll, platform::kOpenExisting,
      platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint, &entry);
  if (error != platform::kErrorSuccess) return error;
  return platform::GetFileIdentityByHandle(entry.Get(), identity);
}

}  // namespace

bool HoldsFolderAt(HeldFolder& held, const platform::Path& path) {
  if (!held.handle.Valid() || PathKey(held.path) != PathKey(path)) return false;
  platform::FileIdentity kept, named;
  if (platform::GetFileIdentityByHandle(held.handle.Get(), &kept) == platform::kErrorSuccess &&
      IdentityAt(path, &named) == platform::kErrorSuccess && kept == named) {
    return true;
  }
  held.handle.Release();
  held.path.clear();
  return false;
}

}  // namespace vellmora
