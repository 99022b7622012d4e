#pragma once
// A folder held open for the rest of the process, so that nobody renames it and puts a link in
// its place while the installer works inside it by path: the handle, the path it was proved at,
// and the lock that guards both.

#include <mutex>

#include "platform/types.h"

namespace vellmora {

struct HeldFolder {
  std::mutex lock;
  platform::UniqueHandle handle;
  platform::Path path;
};

// Whether held (whose lock the caller holds) still holds the folder at path: the same entry by
// its file identity. A handle that no longer names it is forgotten, never closed, since its value
// may belong to another object by now.
bool HoldsFolderAt(HeldFolder& held, const platform::Path& path);

}  // namespace vellmora
