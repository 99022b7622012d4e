/*
 * StartPlayer refuses to launch from LocalSystem or session 0. Otherwise it hands the player's
 * path, arguments and folder to the desktop shell. On every path it releases the caller's machine
 * lock before it returns, so the caller must not release it again.
 */
#include "instance/player_start.h"

#include <string>

#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "platform/sessions.h"
#include "platform/shell.h"
#include "windows/product_shortcuts.h"

namespace vellmora {

bool StartPlayer(InstallerEngine& engine, MachineOperationLock* machine_lock) {
  const Path program = JoinPath(engine.paths.InstallDir(), kPlayerExe);
  const Path folder = ParentPath(program);
  // A player of LocalSystem, or of session 0 where nobody sees a window, would run with the
  // system's rights and profile: the user starts it from their own session.
  std::uint32_t session = 0;
  // If the session id cannot be read, the call is handled like session 0: the lock is released and
  // nothing is started.
  if (engine.paths.local_system ||
      platform::GetCurrentProcessSessionId(&session) != platform::kErrorSuccess || session == 0) {
    machine_lock->Release();
    ReportLog(engine, "Pie64 was not started: the installer runs as LocalSystem or in session 0, "
                      "where the player must never run. The user starts it from the \"Vell "
                      "Mora\" shortcut on their desktop or in their Start menu.");
    return false;
  }
  std::string failed_step;
  const platform::Win32Error desktop = platform::ShellExecuteFromDesktopW(
      L"open", program, kPlayerArguments, folder, platform::kSwShowNormal, &failed_step);
  // The lock is released right after the shell call, whatever its outcome, so both outcome lines
  // are logged with the lock already free.
  machine_lock->Release();
  if (desktop == platform::kErrorSuccess) {
    ReportLog(engine, "[+] Pie64 was started through the desktop shell as the signed-in user.");
    return true;
  }
  // ShellExecuteFromDesktopW fills failed_step with the stage that failed, and the status is shown
  // in hexadecimal through HexStatusCode.
  ReportLog(engine, "Warning: the desktop shell could not start Vellmora as the signed-in user (" +
                        failed_step + " failed, " + HexStatusCode(desktop) + ").");
  ReportLog(engine, "Pie64 was not started: the installer runs as administrator and never starts "
                    "the player itself. Start it as the signed-in user from the \"Vell Mora\" "
                    "shortcut on the desktop or in the Start menu, or run \"" +
                        ToUtf8(program) + "\" " + ToUtf8(kPlayerArguments) + ".");
  return false;
}

}  // namespace vellmora
