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

#include "platform/types.h"

namespace vellmora {

// kErrorSuccess when staging directories may be created in parent (created now if missing);
// otherwise the error that stands in the way. *existed tells whether the error came from
// proving a parent that was there already rather than from creating one.
platform::Win32Error PrepareStagingParent(const platform::Path& parent, bool* existed);

// Lets go of the kept parent once it holds nothing, so that its removal can succeed.
void ReleaseStagingParentWhenEmpty(const platform::Path& parent);

}  // namespace vellmora
