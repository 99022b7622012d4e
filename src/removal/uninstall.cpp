#include "removal/uninstall.h"

#include <exception>
#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "placement/interrupted_operation.h"
#include "placement/recovery_copies.h"
#include "removal/foreign_edition.h"
#include "removal/nothing_installed.h"
#include "removal/product_removal.h"
#include "removal/uninstall_drivers.h"
#include "windows/com_server_registration.h"
#include "windows/installer_copy.h"
#include "windows/legacy_com_migration.h"
#include "windows/private_com_removal.h"

namespace vellmora {
namespace {

constexpr const char* kCleaning = "Cleaning Vellmora";
constexpr const char* kIncomplete =
    "Vellmora cleanup is incomplete; no other Pellucador installation was changed.";

// Steps 2 to 5, with the machine lock held: what stops the uninstall before anything is done,
// the completion of an interrupted operation included, which ends the product's processes by
// force. Empty when the uninstall may go on.
std::string RemovalRefusal(const InstallerEngine& engine) {
  if (!engine.ValidateRemovalPaths()) {
    return "Windows did not provide safe absolute paths for Vellmora removal.";
  }
  if (NamedProcessRunningInProduct(engine.paths.InstallDir(), engine.paths.DataDir(),
                                   ProductProcessNames(), 0)) {
    return "Close Vellmora normally before removing its files.";
  }
  if (SideBySidePlayerRunning(engine.paths.program_files)) {
    return "Close the original Pellucador before removing Vellmora.";
  }
  return {};
}

// Steps 6 to 16, with the machine lock held and the process checks passed. A machine without the
// product is left as it is.
void RemoveProduct(InstallerEngine& engine) {
  if (NothingToRemove(engine)) {
    ReportLog(engine, "Nothing of Vellmora was found on this machine; nothing was changed.");
    return ReportFinish(engine, true, "Vellmora is not installed; nothing was removed.");
  }
  const Path install_dir = engine.paths.InstallDir();
  const RecordedDriverMode driver_mode = ReadRecordedDriverMode();

  engine.SetProgress(0.05f);
  ReportStage(engine, kCleaning, "Stopping only Vellmora processes...");
  ReportLog(engine, "Stopping processes whose executable belongs to the Vellmora directory.");
  StopProcessesUnder(engine, true);
  engine.SetProgress(0.25f);

  ReportStage(engine, kCleaning, "Removing the Vellmora driver service...");
  bool drivers_clean = RemoveDriverAliasesForUninstall(engine, install_dir);
  bool other_driver_restart = RestoreSideBySideDriver(engine, driver_mode, &drivers_clean);
  if (driver_mode.restart && !drivers_clean) other_driver_restart = true;
  if (other_driver_restart) engine.MarkRestartRequired();
  if (!drivers_clean) {
    return ReportFinish(engine, false,
                        "Could not remove the Vellmora driver service. Run the installer as "
                        "administrator.");
  }

  engine.SetProgress(0.4f);
  ReportStage(engine, kCleaning, "Removing Vellmora-only COM components...");
  std::string migration;
  const bool migrated = MigrateLegacyComRegistration(
      install_dir,
      [&engine](const Path& foreign_root) {
        return RegisterComServers(engine, foreign_root, "Pellucador");
      },
      &migration);
  ReportLog(engine, migration);
  if (!migrated) {
    return ReportFinish(engine, false,
                        "Could not safely migrate legacy Vellmora COM registrations before "
                        "removal.");
  }
  std::vector<std::wstring> interfaces;
  if (!RemovePrivateComRegistration(engine, &interfaces)) {
    return ReportFinish(engine, false,
                        "Could not remove the private Vellmora COM registration before deleting "
                        "the binaries.");
  }

  // The copies of earlier data that reinstalls kept are the user's: they stay, and since the
  // record that names them goes with the product key, this run names them, and its finish says
  // where they are.
  const std::vector<Path> kept = NameKeptRecoveryCopies(engine);
  const std::string earlier_data = EarlierDataSentence(kept);

  engine.SetProgress(0.45f);
  ReportStage(engine, kCleaning, "Removing Vellmora files and shortcuts...");
  const bool files_clean = RemoveProductDirectories(engine);
  RemoveDesktopShortcuts(engine);

  engine.SetProgress(0.75f);
  ReportStage(engine, kCleaning, "Removing only Vellmora registry entries...");
  // The record of an unfinished copy goes with the product key: the copy goes first.
  RemoveUnnamedInstallerCopies(engine);
  std::wstring released_copy;
  std::vector<Path> profiles_keeping_keys;
  const bool registry_clean =
      RemoveProductRegistryTrees(engine, files_clean, &released_copy, &profiles_keeping_keys);
  ReleaseInstallerCopy(engine, released_copy);

  engine.SetProgress(0.95f);
  if (!files_clean || !registry_clean) {
    return ReportFinish(engine, false,
                        kIncomplete + ProfilesKeepingKeysSentence(profiles_keeping_keys) +
                            earlier_data);
  }
  ReportLog(engine,
            "Vellmora cleanup completed. Pellucador_vod and other emulators were left intact.");
  ReportFinish(engine, true,
               (other_driver_restart
                    ? "Vellmora was removed. Restart Windows to reactivate the other emulator "
                      "driver."
                    : "Vellmora and its Pie64 instance were removed.") +
                   earlier_data);
}

}  // namespace

CleanupEnd RunCleanup(InstallerEngine& engine) {
  MachineOperationLock machine_lock;
  if (!machine_lock.Acquire(kMachineLockTimeoutMs)) {
    ReportFinish(engine, false, "Another Vellmora operation is in progress. Wait and try again.");
    return CleanupEnd::kMachineBusy;
  }
  // Runs on a worker nobody joins: an exception must end the operation, not the process.
  try {
    if (std::string refusal = RemovalRefusal(engine); !refusal.empty()) {
      ReportFinish(engine, false, refusal);
      return CleanupEnd::kFinished;
    }
    bool busy = false;
    if (std::string message; !RecoverInterruptedOperation(engine, &message, &busy)) {
      ReportFinish(engine, false, message);
      return busy ? CleanupEnd::kMachineBusy : CleanupEnd::kFinished;
    }
    RemoveProduct(engine);
  } catch (const std::exception& error) {
    ReportLog(engine, std::string("[-] Unexpected cleanup error: ") + error.what());
    ReportFinish(engine, false, kIncomplete);
  }
  return CleanupEnd::kFinished;
}

void InstallerEngine::CleanAll() { RunCleanup(*this); }

bool InstallerEngine::ValidateRemovalPaths() const {
  // Run as LocalSystem with nobody signed in, only the recorded users' parts are there to go.
  return paths.IsValid() || (paths.WithoutUser() && paths.MachinePathsValid());
}

}  // namespace vellmora
