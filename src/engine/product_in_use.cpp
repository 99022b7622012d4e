#include "engine/product_in_use.h"

#include "app/installer_engine.h"
#include "app/path_helpers.h"
#include "app/system_helpers.h"
#include "platform/system.h"
#include "windows/process_control.h"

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
