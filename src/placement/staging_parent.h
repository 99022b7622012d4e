#pragma once
// The shared parent ".VellmoraInstaller" of the staging directories.
//
// A run makes more than one staging directory in it: the full installation keeps its own while
// the Engine and instance procedures each create theirs. A parent this process created is kept
// open for the rest of the process through a handle that shares neither delete nor rename, so
// the name cannot come to mean another directory; later calls recognise it by identity through
// that handle instead of reading its owner back, which Wine makes up and which on Windows would
// only repeat what the process already knows. A parent this process did not create must prove
// itself by its owner, and its access list is then made private again.
//
// A parent whose owner proves nothing (on Windows someone else made it; under Wine every owner
// reads back made up, so a parent left by a killed run could never be used again) is not made
// private in place, since whoever made it may keep a handle that can change it later. When it is
// a plain directory that holds nothing but the staging trees of processes that no longer run,
// those trees go, the parent itself goes through the same handle, and a new one is made
// exclusively; anything else in it, or a link, still refuses it.

#include <functional>
#include <string>

#include "platform/types.h"

namespace vellmora {

// kErrorSuccess when staging directories may be created in parent (created now if missing);
// otherwise the error that stands in the way. *existed tells whether the error came from
// proving a parent that was there already rather than from creating one.
// Each tree removed on the way is one "Recovery notice: " line to notice.
platform::Win32Error PrepareStagingParent(
    const platform::Path& parent, bool* existed,
    const std::function<void(const std::string&)>& notice);

// Lets go of the kept parent once it holds nothing, so that its removal can succeed.
void ReleaseStagingParentWhenEmpty(const platform::Path& parent);

}  // namespace vellmora
