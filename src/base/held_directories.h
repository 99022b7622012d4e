#pragma once
// Folders held open so that elevated work by path inside them stays inside them. Each level is
// opened itself (never a link's target) and shared for reading and writing but not for deletion:
// while the handles are open nobody can rename or remove any held folder, so a path through them
// reaches the real folders that were proven, not a junction swapped in after the check.

#include <initializer_list>
#include <vector>

#include "platform/types.h"

namespace vellmora {

// Opens path and holds it; with create_missing, creates it first when it is missing. Valid only
// when what was opened is a real directory (no link, no file).
platform::UniqueHandle HoldRealDirectory(const platform::Path& path, bool create_missing);

// Holds top, then each level below it in turn (one component each), appending the handles to
// held. With create_missing, a missing level below top is created exclusively through the handle
// of the level above, so that a link put at its name is refused rather than entered. False at the
// first level that is missing (and not created) or is not a real directory; *refused, when given,
// is then that level's path.
bool HoldRealDirectoryChain(const platform::Path& top, std::initializer_list<const wchar_t*> levels,
                            bool create_missing, std::vector<platform::UniqueHandle>* held,
                            platform::Path* refused = nullptr);

}  // namespace vellmora
