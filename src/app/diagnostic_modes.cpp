// The command-line diagnostics repeat one registration phase of an existing installation on a
// chosen disk so that a failure seen during installation can be reproduced in the log. They run
// against a live installation, so they take the machine lock like any other change, refuse a disk
// other than the installed one, and never touch what the user's instance holds.

#include <string>

#include "app/install_pipeline.h"
#include "base/console_report.h"
#include "base/destination_selection.h"
#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "engine/path_normalization.h"
#include "instance/direct_start_steps.h"
#include "instance/instance_registration.h"
#include "placement/access_control.h"
#include "placement/interrupted_operation.h"
#include "platform/system.h"
#include "windows/product_registry_entries.h"

namespace vellmora {
namespace {

constexpr int kExitInvalidDrive = 15;
constexpr int kExitBusy = 170;
constexpr int kExitRegistryFailed = 29;
constexpr int kExitComFailed = 1114;
constexpr int kExitPie64Failed = 1603;

// The probe writes below each candidate, never into it: the second candidate is the live engine
// namespace key.
constexpr const wchar_t* kProbeSubKey = L"\\VellmoraProbe";
struct ProbeCandidate {
  const wchar_t* key;
  const char* label;
};
constexpr ProbeCandidate kProbeCandidates[] = {
    {L"SOFTWARE\\Ostrevin\\VellmoraV3Probe", "Ostrevin product namespace"},
    {L"SOFTWARE\\Pellucador_ovm5", "new runtime tag namespace"},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevin Vellmora Probe",
     "new uninstall namespace"},
};

Path PlayerFolder(const InstallerEngine& engine) {
  return JoinPath(engine.paths.local_app_data, L"DO-Rarari_ovm5");
}

std::wstring MachineIdentifier(const wchar_t* name) {
  std::wstring value;
  if (ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, &value)) return value;
  return NewGuidString(false);
}

bool WriteRegistryEntriesWithKnownIdentifiers(InstallerEngine& engine) {
  return WriteProductRegistryEntries(engine, MachineIdentifier(L"MachineID"),
                                     MachineIdentifier(L"VersionMachineID"), PlayerFolder(engine));
}

bool NormalizeLiveRoots(InstallerEngine& engine) {
  return NormalizeEnginePaths(engine, engine.paths.InstallDir(), engine.paths.DataDir(),
                              PlayerFolder(engine));
}

// Where the machine's policy lets the installer write, for each candidate, in both hives.
void ProbeRegistryCandidates(InstallerEngine& engine) {
  const std::wstring install_dir = engine.paths.InstallDir();
  for (const ProbeCandidate& candidate : kProbeCandidates) {
    const std::wstring probe = std::wstring(candidate.key) + kProbeSubKey;
    const bool machine_key_existed = RegistryKeyPresent(RegistryRoot::kLocalMachine, candidate.key);
    const bool user_key_existed = RegistryKeyPresent(RegistryRoot::kCurrentUser, candidate.key);
    const bool machine = WriteRegistryString(RegistryRoot::kLocalMachine, probe.c_str(),
                                             L"InstallDir", install_dir);
    const bool user =
        WriteRegistryString(RegistryRoot::kCurrentUser, probe.c_str(), L"InstallDir", install_dir);
    ReportLog(engine, std::string("Registry candidate [") + candidate.label +
                          "]: HKLM=" + (machine ? "pass" : "blocked") +
                          ", HKCU=" + (user ? "pass" : "blocked") + ".");
    // A candidate key the probe brought into being goes with it; one that was there stays.
    DeleteRegistryTree(RegistryRoot::kLocalMachine, machine_key_existed ? probe : candidate.key);
    DeleteRegistryTree(RegistryRoot::kCurrentUser, user_key_existed ? probe : candidate.key);
  }
}

// The diagnostics change the installation like any other operation; false after the finish.
bool AcquireMachineLock(InstallerEngine& engine, MachineOperationLock* machine_lock) {
  if (!machine_lock->Acquire(kMachineLockTimeoutMs)) {
    ReportFinish(engine, false, "Another Vellmora operation is in progress. Wait and try again.");
    return false;
  }
  return true;
}

// The completion of an interrupted operation, which comes after the mode's own process checks:
// it ends the product's processes by force. False after the finish.
bool CompleteInterruptedOperation(InstallerEngine& engine, MachineOperationLock* machine_lock) {
  if (std::string message; !RecoverInterruptedOperation(engine, &message)) {
    machine_lock->Release();
    ReportFinish(engine, false, message);
    return false;
  }
  return true;
}

int Finish(InstallerEngine& engine, bool success, const char* success_text,
           const char* failure_text, int failure_code) {
  ReportFinish(engine, success, success ? success_text : failure_text);
  return success ? 0 : failure_code;
}

// Each diagnostic rewrites per-user parts (HKCU keys, the player's folder) that would land in the
// system profile: 0 when there is a user to repair them for, else the mode's failure code.
int RefusedWithoutUser(InstallerEngine& engine, int failure_code) {
  if (!engine.paths.WithoutUser()) return 0;
  return Finish(engine, false, "", kNobodySignedInText, failure_code);
}

}  // namespace

int InstallerEngine::BeginDiagnostic(const std::string& argument, const std::string& title) {
  // "C:" names the drive root "C:\" as much as "C:\" does: the comparisons below are of roots.
  const platform::Path root = DriveRootOf(WidenBytes(argument));
  if (std::string problem = FixedDriveProblem(root); !problem.empty()) {
    ReportRejection(*this, "DRIVE REJECTED: " + problem +
                               "; the diagnostic was not started; requested=" + argument);
    return kExitInvalidDrive;
  }
  std::string rejection;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (view.busy) return kExitBusy;
    const bool installed = view.engine_installed || view.pie64_installed ||
                           probes.registered_installation(*this);
    if (installed && PathKey(RootOf(paths.install_base)) != PathKey(root)) {
      rejection = "DRIVE REJECTED: Vellmora is installed on " + ToUtf8(RootOf(paths.install_base)) +
                  "; the diagnostic was not started; requested=" + argument;
    } else {
      // An installation keeps the folders it was adopted with.
      if (!installed) paths.PlaceOnDrive(root);
      RefreshDisplayPaths();
    }
  }
  if (!rejection.empty()) {
    ReportRejection(*this, rejection);
    return kExitInvalidDrive;
  }
  BeginOperation(title);
  return 0;
}

int InstallerEngine::RunRegistryDiagnostic(const std::string& argument) {
  if (int refused = BeginDiagnostic(argument, "Debugging Vellmora registry registration")) {
    return refused;
  }
  if (int refused = RefusedWithoutUser(*this, kExitRegistryFailed)) return refused;
  MachineOperationLock machine_lock;
  if (!AcquireMachineLock(*this, &machine_lock) ||
      !CompleteInterruptedOperation(*this, &machine_lock)) {
    return kExitBusy;
  }
  ReportLog(*this, "Registry diagnostic target: install=" + ToUtf8(paths.InstallDir()) +
                       ", data=" + ToUtf8(paths.DataDir()) + ".");
  const bool written = WriteRegistryEntriesWithKnownIdentifiers(*this);
  if (!written) ProbeRegistryCandidates(*this);
  return Finish(*this, written, "Registry diagnostic completed successfully.",
                "Registry diagnostic reproduced the failure. See Vellmora-Instalacao.txt.",
                kExitRegistryFailed);
}

int InstallerEngine::RunComDiagnostic(const std::string& argument) {
  if (int refused = BeginDiagnostic(argument, "Debugging Vellmora COM registration")) {
    return refused;
  }
  if (int refused = RefusedWithoutUser(*this, kExitComFailed)) return refused;
  MachineOperationLock machine_lock;
  if (!AcquireMachineLock(*this, &machine_lock) ||
      !CompleteInterruptedOperation(*this, &machine_lock)) {
    return kExitBusy;
  }
  ReportLog(*this, "COM diagnostic target: " + ToUtf8(paths.InstallDir()) + ".");
  const bool registered =
      NormalizeLiveRoots(*this) && SecureProgramFilesRoot(*this) && RegisterComComponents();
  return Finish(*this, registered, "COM diagnostic and registration completed successfully.",
                "COM diagnostic reproduced the failure. See Vellmora-Instalacao.txt.",
                kExitComFailed);
}

int InstallerEngine::RunPie64Diagnostic(const std::string& argument) {
  if (int refused = BeginDiagnostic(argument, "Debugging Vellmora Pie64 registration")) {
    return refused;
  }
  if (int refused = RefusedWithoutUser(*this, kExitPie64Failed)) return refused;
  MachineOperationLock machine_lock;
  if (!AcquireMachineLock(*this, &machine_lock)) return kExitBusy;
  ReportLog(*this, "Pie64 diagnostic target: " + ToUtf8(paths.DataDir()) + ".");
  // A player or virtual machine ended by force can leave the instance's disk inconsistent.
  if (NamedProcessRunningInProduct(paths.InstallDir(), paths.DataDir(), ProductProcessNames(),
                                   platform::GetCurrentProcessId())) {
    ReportFinish(*this, false, "Close Vellmora normally before repairing Pie64.");
    return kExitPie64Failed;
  }
  if (!CompleteInterruptedOperation(*this, &machine_lock)) return kExitBusy;
  StopProcessesUnder(*this, true);
  using S = DirectStartSteps;
  // Registration without reset: the instance keeps its tokens, logins and Android id.
  const bool repaired =
      NormalizeLiveRoots(*this) && SecureProgramDataRoot(*this) &&
      RegisterPie64Instance(*this, false) && WriteRegistryEntriesWithKnownIdentifiers(*this) &&
      SecureProgramDataRoot(*this) &&
      RunDirectStartSteps(*this, {&S::verify_player_theme, &S::prepare_host_config,
                                  &S::ensure_com_registration, &S::remove_compatibility_launcher,
                                  &S::create_product_shortcuts});
  return Finish(*this, repaired, "Pie64 diagnostic completed successfully.",
                "Pie64 diagnostic reproduced the failure. See Vellmora-Instalacao.txt.",
                kExitPie64Failed);
}

}  // namespace vellmora
