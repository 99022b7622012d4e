#pragma once
// What the uninstall deletes once the product's processes, drivers and COM registration are gone:
// its directories and shortcuts, then its registry trees. Every tree is removed through handles,
// so that a junction a user planted inside the data directory goes as the junction and its
// target stays. Nothing is removed that the product cannot prove to be its own: a folder no
// installation step writes goes only when empty, and the two keys of the product's older
// versions only when their content points into this installation.

#include <string>
#include <vector>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

// The five directories; false when one stayed ("Could not remove <path>: <reason>" each).
bool RemoveProductDirectories(InstallerEngine& engine);
// The three desktop shortcuts; a failure is a warning only.
void RemoveDesktopShortcuts(InstallerEngine& engine);

// Something of the above is there: a directory, a shortcut, or a registry tree that proves to be
// this installation's. Changes nothing.
bool ProductFilesOrKeysPresent(const InstallerEngine& engine);

// The eight registry trees, the side-by-side editions' keys never among them, and the vendor's
// key when the product key leaves it empty. The product key and then the uninstall entry go
// last, and only when the files and every tree before them went: while anything of the product
// stays, Windows still offers the uninstall and the product key still says where the
// installation is, so that a second run can finish. False when a tree could not be deleted
// ("Could not remove an Vellmora registry tree (error <code>)."; the diagnostic line names the
// key), or when the hive of a recorded user could not be loaded: *profiles_keeping_keys names
// those profiles. The uninstall entry's command named the installer copy; *released_copy_command
// gets that command when the entry went, so that the caller can let the copy go too.
bool RemoveProductRegistryTrees(InstallerEngine& engine, bool files_clean,
                                std::wstring* released_copy_command,
                                std::vector<platform::Path>* profiles_keeping_keys);
// What the finish adds for those profiles: empty when there are none.
std::string ProfilesKeepingKeysSentence(const std::vector<platform::Path>& profiles);

}  // namespace vellmora
