#pragma once
// A folder the elevated installer needs where ordinary users may create folders first
// (ProgramData\Vellmora-Installer and its Logs). Anyone could have made it beforehand, or put a
// junction there, to stop the installation or to steer what it writes: a folder that someone else
// made is set aside (renamed, never entered) and made anew, so that the product never fails for
// it and never works inside it. A new one gets an access list only administrators can change.

#include "platform/types.h"

namespace vellmora {

// Makes folder, or proves the one there: a real directory (no link) owned by LocalSystem, the
// Administrators group, or the owner of its parent (on Windows the system's ProgramData is owned by
// LocalSystem; Wine records the running user for every file and has no other). Anything else is
// renamed to "<folder>.set-aside-<GUID>" (*set_aside names it) and the folder is made anew. A
// process without administrator rights can neither set aside nor make a private folder: it
// makes a plain one and uses only a real directory, as the user could anyway. kErrorSuccess when a
// usable folder stands at the name.
platform::Win32Error PrepareAdministratorsFolder(const platform::Path& folder,
                                                 platform::Path* set_aside);

}  // namespace vellmora
