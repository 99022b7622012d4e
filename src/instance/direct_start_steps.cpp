/*
 * Builds the table of direct-start steps from the real functions, wrapping member calls and fixed
 * arguments in lambdas. It runs a caller-given sequence of the table's members through pointers to
 * member. The table lives in a function-local static made on first use, so a test may change
 * entries through DirectStartStepsInUse before RunDirectStartSteps reads them. Each run reads the
 * table as it stands at that moment.
 */
#include "instance/direct_start_steps.h"

#include <utility>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "engine/machine_configuration.h"
#include "engine/player_theme.h"
#include "engine/virtualization_backend.h"
#include "placement/access_control.h"
#include "placement/root_transaction.h"
#include "windows/com_registration.h"
#include "windows/product_shortcuts.h"

namespace vellmora {

DirectStartSteps DefaultDirectStartSteps() {
  DirectStartSteps steps;
  steps.verify_player_theme = VerifyPlayerTheme;
  steps.remove_owned_driver_services = [](InstallerEngine& engine) {
    return engine.RemoveOwnedVellmoraDriverServices();
  };
  steps.remove_obsolete_runtimes = [](InstallerEngine& engine) {
    // The data directory's runtime is tried before the install directory's. The first folder that
    // cannot be removed is logged and ends the step, leaving the second untouched.
    const std::pair<Path, const wchar_t*> runtimes[] = {{engine.paths.DataDir(), L"Runtime"},
                                                        {engine.paths.InstallDir(), L".vellmora_runtime"}};
    for (const auto& [directory, name] : runtimes) {
      if (RemoveObsoleteRuntime(directory, name)) continue;
      ReportLog(engine, "The obsolete runtime folder could not be removed: " +
                            ToUtf8(JoinPath(directory, name)) + ".");
      return false;
    }
    return true;
  };
  steps.prepare_host_config = PrepareHostConfigForStart;
  steps.configure_virtualization_backend = [](InstallerEngine& engine) {
    return ConfigureVirtualizationBackend(engine, engine.paths.DataDir());
  };
  steps.ensure_com_registration = EnsureComRegistration;
  steps.register_com_components = [](InstallerEngine& engine) {
    return engine.RegisterComComponents();
  };
  steps.secure_program_files_root = SecureProgramFilesRoot;
  steps.remove_compatibility_launcher = RemoveCompatibilityLauncher;
  steps.create_product_shortcuts = CreateProductShortcuts;
  return steps;
}

bool RunDirectStartSteps(InstallerEngine& engine, std::initializer_list<DirectStartStep> order) {
  const DirectStartSteps& steps = DirectStartStepsInUse();
  for (DirectStartStep step : order) {
    // Steps after the first failure never run, so the order given is also the order in which
    // failures are reported.
    if (!(steps.*step)(engine)) return false;
  }
  return true;
}

DirectStartSteps& DirectStartStepsInUse() {
  static DirectStartSteps steps = DefaultDirectStartSteps();
  return steps;
}

}  // namespace vellmora
