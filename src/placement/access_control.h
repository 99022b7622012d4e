#pragma once
// The installed trees' permissions:
//   program directory  LocalSystem and Administrators full control, Users read and execute,
//                      on every entry and inherited by what comes later, nothing from the drive
//                      root
//   data directory     the same least-privilege root, Users may modify only Logs, Dumps,
//                      Engine\UserData, Engine\Pie64 and three files, and only read the payload
//   per-user directory reset to inherit from the user's profile
// Every plan is applied through handles (access_plan.h), each entry's final list set once: no
// tool acts on a tree by name, and no child process is started for it. One diagnostic line per
// step, in the form of a tool run's.
// Every target is checked first: a root or an entry that is a link or reparse point, or a tree
// that holds one, gets no step, because a change there would reach what the link points at.
// A fully successful plan writes its marker under the product key.

#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
using platform::Path;

bool SecureProgramFilesRoot(InstallerEngine& engine);
// root empty: the installed data directory, whose endpoint-protected files keep the access list
// they received before activation.
bool SecureProgramDataRoot(InstallerEngine& engine, const Path& root = Path());
bool SecureLocalAppDataRoot(InstallerEngine& engine);

// Tabs and line breaks become blanks, runs of blanks one blank, trimmed, at most 3000 bytes.
std::string SanitizeToolOutput(const std::string& text);

}  // namespace vellmora
