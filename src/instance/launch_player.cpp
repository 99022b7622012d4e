// InstallerEngine::OpenPie64: "Abrir agora" and the finish screen's start switch.

#include <cstdio>
#include <exception>

#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "instance/direct_start_steps.h"
#include "instance/player_start.h"
#include "placement/interrupted_operation.h"
#include "windows/product_shortcuts.h"

namespace vellmora {
namespace {

constexpr const char* kNotPrepared =
    "Pie64 was not started because direct Vellmora startup could not be prepared.";

bool PrepareDirectStart(InstallerEngine& engine) {
  using S = DirectStartSteps;
  return RunDirectStartSteps(
      engine,
      {&S::verify_player_theme, &S::configure_virtualization_backend, &S::ensure_com_registration,
       &S::remove_compatibility_launcher, &S::create_product_shortcuts});
}

}  // namespace

void InstallerEngine::OpenPie64() {
  if (!probes.pie64_registered(*this)) return;
  MachineOperationLock machine_lock;
  if (!machine_lock.Acquire(kMachineLockTimeoutMs)) {
    ReportLog(*this, "Pie64 was not started because another Vellmora operation is still running.");
    return;
  }
  // A player started over an interrupted operation would find the user's disk moved aside and make
  // a new one, after which the recovery could only record where the user's went.
  if (std::string message; !RecoverInterruptedOperation(*this, &message)) {
    ReportLog(*this, "Pie64 was not started: " + message);
    return;
  }
  if (NamedProcessRunningInProduct(paths.InstallDir(), paths.DataDir(), InstanceProcessNames(), 0)) {
    ReportLog(*this, "Pie64 is already running; close it before repairing or reopening the instance.");
    return;
  }
  // The wizard thread has no catch-all of its own: a file status that cannot be read ends the
  // attempt with its line instead of the process.
  try {
    if (!DirectStartStepsInUse().prepare_host_config(*this)) {
      ReportLog(*this, "Pie64 was not started because its launch configuration could not be verified.");
      return;
    }
    if (!PrepareDirectStart(*this)) {
      ReportLog(*this, kNotPrepared);
      return;
    }
  } catch (const std::exception& error) {
    ReportLog(*this, std::string("[-] ") + error.what());
    ReportLog(*this, kNotPrepared);
    return;
  }
  StartPlayer(*this, &machine_lock);
}

}  // namespace vellmora
