/*
 * Checks that a held folder handle still names the entry at a path, by path key and then by file
 * identity, and forgets the handle without closing it when not.
 */
#include "base/held_folder.h"

#include "base/entry_identity.h"
#include "base/path_helpers.h"
#include "platform/files.h"

namespace vellmora {

bool HoldsFolderAt(HeldFolder& held, const platform::Path& path) {
  if (!held.handle.Valid() || PathKey(held.path) != PathKey(path)) return false;
  platform::FileIdentity kept, named;
  if (platform::GetFileIdentityByHandle(held.handle.Get(), &kept) == platform::kErrorSuccess &&
      ReadFileIdentity(path, &named) == platform::kErrorSuccess && kept == named) {
    return true;
  }
  held.handle.Release();
  held.path.clear();
  return false;
}

}  // namespace vellmora
