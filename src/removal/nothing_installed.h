#pragma once
// An uninstall on a machine where the product is not installed must say so rather than report a
// removal: the look covers everything the uninstall would remove (directories, shortcuts, registry
// trees that prove to be this installation's, driver aliases and COM class paths that point into
// the install directory, installer copies that nothing names) and changes nothing.

namespace vellmora {

class InstallerEngine;

bool NothingToRemove(const InstallerEngine& engine);

}  // namespace vellmora
