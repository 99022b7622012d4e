/*
 * Builds the engine and carries the small state updates that every operation shares. The
 * constructor detects the paths, may adopt a registered installation, and selects the user hive
 * and the ADB port before taking lock. Under lock it then fills the snapshot's drives, display
 * paths, log path and probe results. Progress is kept as a band: SetProgressRange fixes its start
 * and end, and SetProgress maps a step's 0..1 fraction into it. Both report the overall value to
 * the console, when one is set, after releasing lock.
 */
#include "base/installer_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/adb_port.h"
#include "base/console_report.h"
#include "base/destination_selection.h"
#include "base/install_log.h"
#include "base/path_helpers.h"
#include "base/pending_restart.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "base/user_hive.h"

namespace vellmora {
namespace {

// std::clamp keeps a NaN, which would poison the progress and later become an integer
// percentage; a fraction nobody can read counts as nothing done.
float ClampFraction(float value, float low) {
  if (std::isnan(value)) return low;
  return std::clamp(value, low, 1.0f);
}

}  // namespace

InstallerEngine& InstallerEngine::Instance() {
  static InstallerEngine engine;
  return engine;
}

InstallerEngine::InstallerEngine(InstallationProbes installation_probes)
    : probes(std::move(installation_probes)) {
  paths = DetectInstallPaths();
  AdoptRegisteredInstallation(&paths);
  // Run as LocalSystem, every HKEY_CURRENT_USER key is the console user's.
  UseUserHive(paths.local_system ? paths.user_sid : std::wstring());
  adb_port = ChooseAdbPort();
  // The probes and the interrupted-operation notice run under lock, which is why they may log but
  // must not report through the engine.
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& root : ListFixedDrives()) view.fixed_drives.push_back(ToUtf8(root));
  RefreshDisplayPaths();
  view.log_path = ToUtf8(InstallLog::Instance().CurrentPath());
  RefreshInstallationState();
  if (std::string found = InterruptedOperationNotice(); !found.empty()) WriteDiagnostic(found);
  if (view.engine_installed) {
    view.stage_title = view.pie64_installed ? "Vellmora and Pie64 are installed"
                                            : "Vellmora Engine installed; Pie64 available";
  }
}

InstallerSnapshot InstallerEngine::TakeSnapshot() {
  std::lock_guard<std::mutex> guard(lock);
  return view;
}

void InstallerEngine::BeginOperation(const std::string& title) {
  WriteOperationHeader(*this, title);
  // The log location is resolved before lock is taken, so that resolution never runs while lock is
  // held.
  std::string log_path = ToUtf8(InstallLog::Instance().CurrentPath());
  std::lock_guard<std::mutex> guard(lock);
  progress_range_start = 0.0f;
  progress_range_end = 1.0f;
  chained = false;
  view.busy = true;
  view.last_succeeded = false;
  view.restart_required = false;
  view.progress = 0.0f;
  view.stage_title = title;
  view.stage_detail.clear();
  view.log_path = log_path;
  view.log_lines.clear();
  view.log_times.clear();
}

void InstallerEngine::SetProgress(float fraction) {
  fraction = ClampFraction(fraction, 0.0f);
  float overall = 0.0f;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Example: with the band 0.4..0.8, a fraction of 0.5 gives overall progress 0.6.
    view.progress = progress_range_start + (progress_range_end - progress_range_start) * fraction;
    overall = view.progress;
  }
  // The console is called outside lock so that printing never holds up the wizard's snapshots.
  if (console) console->Progress(overall);
}

void InstallerEngine::SetProgressRange(float start, float end) {
  start = ClampFraction(start, 0.0f);
  // end is clamped with start as its floor, so start 0.7 and end 0.3 give an empty band at 0.7
  // instead of a reversed one.
  end = ClampFraction(end, start);
  {
    std::lock_guard<std::mutex> guard(lock);
    progress_range_start = start;
    progress_range_end = end;
    view.progress = start;
  }
  if (console) console->Progress(start);
}

void InstallerEngine::SetChained(bool chained_steps) {
  std::lock_guard<std::mutex> guard(lock);
  chained = chained_steps;
}

void InstallerEngine::MarkRestartRequired() {
  RecordRestartRequired();
  std::lock_guard<std::mutex> guard(lock);
  view.restart_required = true;
}

void InstallerEngine::RefreshDisplayPaths() {
  view.destination_root_text = ToUtf8(RootOf(paths.install_base));
  view.install_dir_text = ToUtf8(paths.InstallDir());
  view.data_dir_text = ToUtf8(paths.DataDir());
}

void InstallerEngine::RefreshInstallationState() {
  view.engine_installed = probes.engine_installed(*this);
  // The Pie64 probe runs only when the Engine is installed, matching the snapshot's rule that
  // pie64_installed is evaluated only then.
  view.pie64_installed = view.engine_installed && probes.pie64_registered(*this);
  view.installation_traces = probes.registered_installation(*this);
  view.interrupted_operation = InterruptedOperationWaits();
}

}  // namespace vellmora
