/*
 * Switches on the Windows Hypervisor Platform by running two tools from the system folder in turn:
 * DISM enables the optional feature, then BCDEdit sets the hypervisor to launch automatically at
 * boot. Each run goes to the diagnostic transcript before its result is judged, so the tool output
 * of a failure is kept. The first failure logs one line and ends the sequence, so BCDEdit never
 * runs after a failed DISM.
 */
#include "engine/hypervisor_platform_switch.h"

#include <cstdint>
#include <string>

#include "base/install_log.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/progress_report.h"
#include "base/run_captured.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "placement/access_control.h"

namespace vellmora {
namespace {

// 900000 ms is fifteen minutes for DISM; BCDEdit gets 60000 ms, one minute.
constexpr std::uint32_t kDismTimeLimitMs = 900000;
constexpr std::uint32_t kBcdeditTimeLimitMs = 60000;
// DISM exits with 3010 when the change succeeded but needs a restart, and that counts as success
// below.
constexpr std::uint32_t kDismRestartRequired = 3010;
// The exit code of a tool that never ran, as RunCaptured reports it.
constexpr std::uint32_t kNotStartedExitCode = 31;

struct ToolRun {
  bool launched = false;
  std::uint32_t exit_code = kNotStartedExitCode;
  platform::Win32Error launch_error = platform::kErrorSuccess;
  std::string output;
};

// The tool by its full path in the system folder; a tool that is not there as a plain file is
// not run at all.
ToolRun RunSystemTool(InstallerEngine& engine, const wchar_t* tool, const wchar_t* arguments,
                      std::uint32_t time_limit_ms) {
  ToolRun run;
  const Path system = System32Dir();
  const Path path = system.empty() ? Path() : JoinPath(system, tool);
  // Without a system folder or the tool file, the run keeps launched false and the exit code
  // kNotStartedExitCode, which both callers treat as failure.
  if (path.empty() || !IsPlainFile(path)) return run;
  // The quoted path is joined directly to the arguments, so every argument string must begin with
  // a space.
  run.launched = RunCaptured(engine, QuoteArgument(path) + arguments, time_limit_ms, &run.exit_code,
                             &run.output, &run.launch_error);
  return run;
}

void WriteTranscript(const char* label, const ToolRun& run) {
  WriteDiagnostic(std::string(label) + ": launched=" + (run.launched ? "1" : "0") +
                  ", exit=" + std::to_string(run.exit_code) + ", launchError=" +
                  std::to_string(run.launch_error) + ", output=" + SanitizeToolOutput(run.output));
}

}  // namespace

bool SwitchHypervisorPlatformOn(InstallerEngine& engine) {
  ReportStage(engine, "Configurando o WHPX", "Ativando a Plataforma de Hipervisor do Windows...");
  const ToolRun dism = RunSystemTool(
      engine, L"dism.exe",
      L" /Online /Enable-Feature /FeatureName:HypervisorPlatform /All /NoRestart /English",
      kDismTimeLimitMs);
  WriteTranscript("WHPX DISM", dism);
  // Only exit 0 or 3010 from a launched DISM passes; anything else returns here, before BCDEdit is
  // tried.
  if (!dism.launched || (dism.exit_code != 0 && dism.exit_code != kDismRestartRequired)) {
    ReportLog(engine, "Windows could not enable the HypervisorPlatform optional feature (exit " +
                          std::to_string(dism.exit_code) +
                          "). See Vellmora-Instalacao.txt for the DISM response.");
    return false;
  }
  const ToolRun bcdedit = RunSystemTool(engine, L"bcdedit.exe", L" /set hypervisorlaunchtype auto",
                                        kBcdeditTimeLimitMs);
  WriteTranscript("WHPX BCDEDIT", bcdedit);
  if (!bcdedit.launched || bcdedit.exit_code != 0) {
    ReportLog(engine, "Windows could not set hypervisorlaunchtype to auto (exit " +
                          std::to_string(bcdedit.exit_code) +
                          "). See Vellmora-Instalacao.txt for the BCDEdit response.");
    return false;
  }
  return true;
}

}  // namespace vellmora
