#pragma once
// The product's programs run as administrator (regsvr32 on its libraries, its COM server when it
// registers itself or is activated) only from a folder that administrators alone can change.
// Otherwise an ordinary user could replace a program, or put a library beside it, and have that
// run elevated. An installation secured by an older access plan, or by none, may still be such a
// folder: its program directory gets the access plan once, and the proof is made again.

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
using platform::Path;

// True when directory, and every program and library directly in it, may be changed by
// administrators only (see administrator_only_access.h; a link there never passes). When they
// may not and directory is the installation's program directory, SecureProgramFilesRoot runs and
// the proof is repeated. Otherwise false, after a log line naming what others may change: the
// caller then runs nothing from directory.
bool ProveProgramsRunAdministratorsOnly(InstallerEngine& engine, const Path& directory);

}  // namespace vellmora
