#pragma once
// What the uninstall deletes once the product's processes, drivers and COM registration are gone:
// its directories and shortcuts, then its registry trees. Every tree is removed through handles,
// so that a junction a user planted inside the data directory goes as the junction and its
// target stays. Nothing is removed that the product cannot prove to be its own: a folder no
// installation step writes goes only when empty, and the two keys of the product's older
// versions only when their content points into this installation.

#include <string>

namespace vellmora {

class InstallerEngine;

// The five directories; false when one stayed ("Could not remove <path>: <reason>" each).
bool RemoveProductDirectories(InstallerEngine& engine);
// The three desktop shortcuts; a failure is a warning only.
void RemoveDesktopShortcuts(InstallerEngine& engine);

// The eight registry trees, the side-by-side editions' keys never among them. When files_clean
// is false, the product key and the uninstall entry stay, so that Windows still offers the
// uninstall and a second run can finish. False when a tree could not be deleted. The
// uninstall entry's command named the installer copy; *released_copy_command gets that command
// when the entry went, so that the caller can let the copy go too.
bool RemoveProductRegistryTrees(InstallerEngine& engine, bool files_clean,
                                std::wstring* released_copy_command);

}  // namespace vellmora
