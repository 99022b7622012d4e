/*
 * Configure reads the data root's VellmoraOX.conf and checks the machine's virtualization
 * readiness. When the hypervisor platform is off or missing, it switches the platform on and marks
 * a restart as required. It then decides whether the backend is already recorded, judged from the
 * configuration the running Engine reads. RecordBackend settles Hyper-V Administrators membership,
 * stops emulator processes when the backend is new, sets the backend keys, creates the shared
 * folders and saves the text only when it changed. The two public entry points differ only in
 * which root's configuration decides whether the backend is already recorded.
 */
#include "engine/virtualization_backend.h"

#include <mutex>
#include <string>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "engine/host_config.h"
#include "engine/hyperv_group_membership.h"
#include "engine/hypervisor_detection.h"
#include "engine/hypervisor_platform_switch.h"

namespace vellmora {
namespace {

// RecordsBackend looks for this exact text, so the same key written with other spacing or quoting
// does not count as recorded.
constexpr const char* kBackendSetting = "klv.status.hypervisor=\"hyperv\"";

// The flag lives in the engine's view, so it is set under the engine's lock.
void MarkRestartRequiredInSession(InstallerEngine& engine) {
  std::lock_guard<std::mutex> guard(engine.lock);
  engine.view.restart_required = true;
}

// kAlreadyMember breaks out to the message after the switch, which is also what any value outside
// the three cases gets.
const char* GroupStateMessage(HyperVGroupState state) {
  switch (state) {
    case HyperVGroupState::kAdded:
      return "Hyper-V Administrators membership is pending in this session; restart Windows "
             "before using a direct shortcut.";
    case HyperVGroupState::kFailed:
      return "Hyper-V group access could not be configured; DO-Rarari will request administrator "
             "privileges.";
    case HyperVGroupState::kAlreadyMember:
      break;
  }
  return "Hyper-V Administrators access is already configured.";
}

bool SwitchOnAndRequestRestart(InstallerEngine& engine) {
  if (!SwitchHypervisorPlatformOn(engine)) return false;
  MarkRestartRequiredInSession(engine);
  ReportLog(
      engine,
      "[+] Windows Hypervisor Platform was enabled. Restart Windows before opening Vellmora.");
  return true;
}

// Writes the backend keys and the shared folders into the text read from VellmoraOX.conf, and
// saves it when it changed.
bool RecordBackend(InstallerEngine& engine, const platform::Path& data_root,
                   const platform::Path& config_path, const std::string& original,
                   bool backend_recorded) {
  // A membership just added is pending until Windows restarts, which is why kAdded also marks the
  // restart as required.
  const HyperVGroupState group = EnsureHyperVAdministratorsMembership(
      engine.paths.local_system ? engine.paths.user_sid : std::wstring());
  if (group == HyperVGroupState::kAdded) MarkRestartRequiredInSession(engine);
  if (!backend_recorded) {
    ReportLog(engine,
              "The virtualization backend changed; stopping active emulator processes before "
              "applying it.");
    // Only a backend that was not yet recorded stops the running emulator processes; a
    // configuration that already records it leaves them running.
    StopProcessesUnder(engine, true);
  }

  HostConfig config(original);
  // Both elevation keys get "1" whenever membership was just added or failed, and "0" only for an
  // existing member; for example, kAdded writes "1" to both.
  const char* elevate = group == HyperVGroupState::kAlreadyMember ? "0" : "1";
  config.SetValue("klv.status.hypervisor", "hyperv");
  config.SetValue("klv.hyperv_elevate_required", elevate);
  config.SetValue("klv.force_hyperv_elevation", elevate);
  for (const wchar_t* folder :
       {L"Engine\\UserData\\SharedFolder", L"Engine\\UserData\\InputMapper"}) {
    const platform::Path path = JoinPath(data_root, folder);
    const platform::Win32Error error = CreateDirectoryWithParents(path);
    if (error != platform::kErrorSuccess) {
      ReportLog(engine, "Failed to create the Vellmora shared-folder directory: " + ToUtf8(path) +
                            " (Windows error " + std::to_string(error) + ": " +
                            SystemErrorText(error) + ").");
      return false;
    }
  }
  // This key is set only after both folders exist, so a failed creation returns before anything is
  // saved.
  config.SetValue("klv.shared_folders", "Documents,Pictures,InputMapper,KlvSharedFolder");
  // The file helpers fail in Windows calls, which set no C runtime error: the line carries the
  // Windows error of the call that failed.
  platform::Win32Error save_error = platform::kErrorSuccess;
  // Comparing with the original skips the write when every key already held its value, so a file
  // that is already configured is never rewritten.
  if (config.Text() != original &&
      !ReplaceFileAtomically(config_path, config.Text(), &save_error)) {
    ReportLog(engine, "Failed to save the detected virtualization mode in VellmoraOX.conf: " +
                          ToUtf8(config_path) + " (CRT error " + std::to_string(save_error) +
                          ").");
    return false;
  }
  ReportLog(engine, "[+] Virtualization backend configured: Windows Hypervisor Platform (WHPX).");
  ReportLog(engine, GroupStateMessage(group));
  return true;
}

bool RecordsBackend(const std::string& config_text) {
  return config_text.find(kBackendSetting) != std::string::npos;
}

// running_root: the data root whose configuration the running Engine reads.
bool Configure(InstallerEngine& engine, const platform::Path& data_root,
               const platform::Path& running_root) {
  const platform::Path config_path = JoinPath(data_root, L"VellmoraOX.conf");
  std::string original;
  platform::Win32Error read_error = platform::kErrorSuccess;
  if (!ReadWholeFile(config_path, &original, &read_error)) {
    ReportLog(engine, "Could not read VellmoraOX.conf while detecting the virtualization mode: " +
                          ToUtf8(config_path) + " (CRT error " + std::to_string(read_error) +
                          ").");
    return false;
  }

  // The first two cases stop without touching the configuration. The two switch-on cases go on to
  // record the backend once the platform is enabled, even though Windows must still restart.
  switch (AssessVirtualizationBackend()) {
    case BackendReadiness::kOtherHypervisor:
      ReportLog(engine,
                "A non-Microsoft hypervisor is active. Vellmora requires Windows Hypervisor "
                "Platform.");
      return false;
    case BackendReadiness::kFirmwareOff:
      ReportLog(engine,
                "Hardware virtualization is disabled in UEFI/BIOS. Enable Intel VT-x or AMD "
                "SVM and run the installer again.");
      return false;
    case BackendReadiness::kPlatformMissing:
      ReportLog(engine,
                "The Microsoft hypervisor is active, but the Windows Hypervisor Platform feature "
                "is not installed; enabling it.");
      if (!SwitchOnAndRequestRestart(engine)) return false;
      break;
    case BackendReadiness::kHypervisorOff:
      if (!SwitchOnAndRequestRestart(engine)) return false;
      break;
    case BackendReadiness::kReady:
      break;
  }
  // When both roots are the same, the text just read decides; otherwise the running root's file
  // does.
  bool backend_recorded = RecordsBackend(original);
  if (running_root != data_root) {
    // A running Engine without a readable configuration has no backend recorded either.
    std::string running;
    // No error code is asked for, because a failed read simply means the backend is not recorded.
    backend_recorded =
        ReadWholeFile(JoinPath(running_root, L"VellmoraOX.conf"), &running, nullptr) &&
        RecordsBackend(running);
  }
  return RecordBackend(engine, data_root, config_path, original, backend_recorded);
}

}  // namespace

bool ConfigureVirtualizationBackend(InstallerEngine& engine, const platform::Path& data_root) {
  return Configure(engine, data_root, data_root);
}

bool ConfigureStagedVirtualizationBackend(InstallerEngine& engine,
                                          const platform::Path& staged_root) {
  // The staged root is the one written, but the live data directory decides whether running
  // processes must stop.
  return Configure(engine, staged_root, engine.paths.DataDir());
}

}  // namespace vellmora
