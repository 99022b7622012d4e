#pragma once
// The command line picks one of eight run modes; the first row of the table that matches decides.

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
};

struct RunRequest {
  RunMode mode = RunMode::kWizard;
  std::string argument;  // the option's argument, unquoted, one byte per UTF-16 unit
  // "--package-source <folder | https URL>" at the end of the line (for "--install-all",
  // "--preflight" and the wizard): the rest of the line, unquoted, in full UTF-16.
  std::optional<std::wstring> package_source;
};

// Takes "--package-source" and its value off the end, trims the line, matches the option
// prefixes case-insensitively (no separator needed after them: "--install-allD:" names D:) and
// extracts the argument.
RunRequest ParseCommandLine(const std::wstring& command_line);

// Runs the request to completion and returns the process exit code.
int RunRequestedMode(const RunRequest& request);

}  // namespace vellmora
