/*
 * Decides whether installation must stop, checking in order: first for a product process other
 * than this one running from the install or data directory, then for this installer itself running
 * from inside the install directory. The first match's message wins, and an empty string means the
 * installation may go on.
 */
#include "engine/product_in_use.h"

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/system_helpers.h"
#include "platform/system.h"

namespace vellmora {

std::string ProductInUseMessage(const InstallerEngine& engine) {
  if (NamedProcessRunningInProduct(engine.paths.InstallDir(), engine.paths.DataDir(),
                                   ProductProcessNames(), platform::GetCurrentProcessId())) {
    return "Close Vellmora normally before installing the Engine.";
  }
  if (IsPathInside(OwnExecutablePath(), engine.paths.InstallDir())) {
    return "Run the standalone Vellmora Setup from Downloads or another folder outside the "
           "current Vellmora installation.";
  }
  return {};
}

}  // namespace vellmora
