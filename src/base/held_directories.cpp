#include "base/held_directories.h"

#include "base/path_helpers.h"
#include "platform/files.h"

namespace vellmora {

platform::UniqueHandle HoldRealDirectory(const platform::Path& path, bool create_missing) {
  if (create_missing) {
    const platform::Win32Error created = platform::CreateDirectoryW(path);
    if (created != platform::kErrorSuccess && created != platform::kErrorAlreadyExists) return {};
  }
  platform::UniqueHandle directory;
  if (platform::CreateFileW(path, platform::kGenericRead,
                            platform::kShareRead | platform::kShareWrite, platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                            &directory) != platform::kErrorSuccess) {
    return {};
  }
  // Asked of the handle: the entry can no longer change under it.
  platform::FileStatus status;
  if (platform::GetFileStatusByHandle(directory.Get(), &status) != platform::kErrorSuccess ||
      (status.attributes & platform::kAttributeDirectory) == 0 ||
      (status.attributes & platform::kAttributeReparsePoint) != 0) {
    return {};
  }
  return directory;
}

namespace {

// A missing level is made through the handle of the level above, so that nothing a user put at
// its name meanwhile is followed; the new folder's handle is held as it was created. One that is
// already there is opened itself by its path through the held levels above, and proven.
platform::UniqueHandle HoldLevelBelow(platform::RawHandle parent, const platform::Path& path,
                                      const wchar_t* name, bool create_missing) {
  if (create_missing) {
    platform::UniqueHandle made;
    const platform::Win32Error error = platform::CreateDirectoryInDirectory(
        parent, name, platform::kGenericRead, platform::kShareRead | platform::kShareWrite, &made);
    if (error == platform::kErrorSuccess) return made;
    if (error != platform::kErrorAlreadyExists) return {};
  }
  return HoldRealDirectory(path, false);
}

}  // namespace

bool HoldRealDirectoryChain(const platform::Path& top, std::initializer_list<const wchar_t*> levels,
                            bool create_missing, std::vector<platform::UniqueHandle>* held,
                            platform::Path* refused) {
  platform::Path level = top;
  platform::UniqueHandle directory = HoldRealDirectory(level, create_missing);
  for (auto it = levels.begin();; ++it) {
    if (!directory.Valid()) {
      if (refused) *refused = level;
      return false;
    }
    held->push_back(std::move(directory));
    if (it == levels.end()) return true;
    level = JoinPath(level, *it);
    directory = HoldLevelBelow(held->back().Get(), level, *it, create_missing);
  }
}

}  // namespace vellmora
