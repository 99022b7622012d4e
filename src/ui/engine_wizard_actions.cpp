/*
 * Supplies the three wizard actions that need more than the engine. Restart gets the host window's
 * handle, so its message box belongs to the wizard window; the path checks and the shell open go
 * to the UTF-8 shell helpers.
 */
#include "ui/engine_wizard_actions.h"

#include "ui/shell_open.h"
#include "windows/restart_resume.h"

namespace vellmora {

void EngineWizardActions::RestartWindowsNow(bool last_succeeded) {
  vellmora::RestartWindowsNow(last_succeeded, host_.Handle());
}

bool EngineWizardActions::PathExists(const std::string& path, bool want_folder) {
  return PathExistsUtf8(path, want_folder);
}

bool EngineWizardActions::OpenWithShell(const std::string& path, bool want_folder) {
  return vellmora::OpenWithShell(path, want_folder);
}

}  // namespace vellmora
