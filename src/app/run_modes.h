#pragma once
// The command line picks one of the run modes; the first row of the table that matches decides.
// An empty line opens the wizard (the uninstall and resume entries start it so); a line that
// begins with "-" or "/" and matches no mode is bad usage, never the wizard, so that a mistyped
// unattended run fails at once instead of waiting for a person.

#include <optional>
#include <string>

namespace vellmora {

enum class RunMode {
  kInstallAll,
  kPreflight,  // what would stop "--install-all", changing nothing
  kDebugRegistry,
  kDebugCom,
  kDebugPie64,
  kMigrateDirectPlayer,
  kUninstall,  // the uninstall entry's quiet command
  kWizard,
  kHelp,      // "--help" or "/?": the usage, exit 0
  kBadUsage,  // the usage after the reason, exit 2
};

inline constexpr int kExitBadUsage = 2;
// The wizard could not be shown (no desktop, no graphics device): nothing was done.
inline constexpr int kExitWizardNotShown = 1;

struct RunRequest {
  RunMode mode = RunMode::kWizard;
  std::string argument;  // the option's argument, unquoted, one byte per UTF-16 unit
  // "--package-source <folder | https URL>" at the end of the line (for "--install-all",
  // "--preflight" and the wizard): the rest of the line, unquoted, in full UTF-16.
  std::optional<std::wstring> package_source;
  // kBadUsage: why, in UTF-8.
  std::string bad_usage;
};

// Every mode, one line each, and the exit codes.
std::string CommandLineUsage();

// Takes "--package-source" and its value off the end, trims the line, matches the option
// prefixes case-insensitively (no separator needed after them: "--install-allD:" names D:) and
// extracts the argument. A destination of "--install-all" or "--preflight" that names no drive
// is bad usage.
RunRequest ParseCommandLine(const std::wstring& command_line);

// Runs the request to completion and returns the process exit code.
int RunRequestedMode(const RunRequest& request);

}  // namespace vellmora
