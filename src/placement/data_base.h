#pragma once
// The folder that holds the data directory: <drive>\ProgramData, on a drive other than the
// system's as often as not. Ordinary users may create folders at such a drive's root, so the one
// found there may be theirs, or a junction to a folder of their choosing, and everything the
// elevated installer creates, moves or deletes below it by path (the data directory, its backups,
// the Pie64 recovery roots) would land where they chose. It is used only as a real directory
// owned by the Administrators group or LocalSystem (the system's own ProgramData folder counts as
// the system's; where the system records another owner for what administrators make, as Wine
// does, that owner: private_directory.h); one the installer makes gets a private access list from the moment it exists
// (Users may read, never create). Once proved it is held open without delete sharing until the
// process ends, so that nobody renames it and puts a link in its place meanwhile.

#include <string>

namespace vellmora {

class InstallerEngine;

// True when the folder is absent (and create is off) or proved and held; create makes a missing
// one. Otherwise one log line says why and *message is the operation's user message; nothing
// has changed.
bool ProveDataBase(InstallerEngine& engine, bool create, std::string* message);

}  // namespace vellmora
