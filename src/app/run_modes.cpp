/*
 * Turns the raw command line into a RunRequest and runs it. ParseCommandLine first cuts off
 * "--package-source" and everything after it. It then tries the prefix table in order, and then
 * the modes that must match the whole line. RunRequestedMode answers help and bad usage without
 * building the engine, attaches the console for the other modes and dispatches to the engine.
 * RunInstaller installs the crash handlers first and reports the exit code, through the engine
 * when the mode used it.
 */
#include "app/run_modes.h"

#include <cwchar>
#include <cwctype>
#include <system_error>
#include <thread>

#include "app/crash_log.h"
#include "app/entry.h"
#include "app/preflight.h"
#include "base/console_report.h"
#include "base/destination_selection.h"
#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/text.h"
#include "ui/installer_window.h"

namespace vellmora {
namespace {

struct PrefixRow {
  const wchar_t* option;
  RunMode mode;
};

// Prefixes need no separator, so "--install-allD:" selects kInstallAll with the argument "D:". The
// first row whose option starts the line wins.
constexpr PrefixRow kPrefixRows[] = {
    {L"--install-all", RunMode::kInstallAll},
    {L"--preflight", RunMode::kPreflight},
    {L"--debug-registry", RunMode::kDebugRegistry},
    {L"--debug-com", RunMode::kDebugCom},
    {L"--debug-pie64", RunMode::kDebugPie64},
};

constexpr const wchar_t* kPackageSourceOption = L"--package-source";

std::wstring Unquoted(const std::wstring& rest) {
  // Only leading whitespace is trimmed here, because the line has already been trimmed at its end.
  // One pair of quotes is removed only when both ends carry one, so "\"D:" keeps its quote.
  std::wstring argument = TrimLeadingWhitespace(rest);
  if (argument.size() >= 2 && argument.front() == L'"' && argument.back() == L'"') {
    argument = argument.substr(1, argument.size() - 2);
  }
  return argument;
}

std::string ExtractArgument(const std::wstring& rest) { return NarrowToLowBytes(Unquoted(rest)); }

// Where "--package-source" starts as a word of its own in the line; npos when it does not.
std::size_t FindPackageSourceOption(const std::wstring& line) {
  const std::wstring option = kPackageSourceOption;
  // Accepts the option only at the start of the line or after whitespace. The option must also end
  // the line or be followed by whitespace or a quote. So "--package-sources" and
  // "x--package-source" are skipped, while --package-source"E:\p" is found.
  for (std::size_t at = 0; at + option.size() <= line.size(); ++at) {
    if (at > 0 && !std::iswspace(line[at - 1])) continue;
    const std::size_t end = at + option.size();
    if (end < line.size() && !std::iswspace(line[end]) && line[end] != L'"') continue;
    // The first qualifying occurrence wins. Everything after it becomes the source, including a
    // second option.
    if (StartsWithIgnoringAsciiCase(line.substr(at), option)) return at;
  }
  return std::wstring::npos;
}

bool BeginsLikeAnOption(const std::wstring& line) {
  return !line.empty() && (line.front() == L'-' || line.front() == L'/');
}

bool IsHelpRequest(const std::wstring& line) {
  return EqualsIgnoringAsciiCase(line, L"--help") || line == L"/?";
}

// A destination must name a drive; anything else is a mistake of the command line, not a drive
// that could be rejected.
RunRequest CheckedDestination(RunRequest request) {
  // An empty argument keeps the destination detected at start-up and is never bad usage.
  if (request.argument.empty() || NamesADrive(request.argument)) return request;
  request.bad_usage = "\"" + request.argument +
                      "\" is not a drive (a drive letter with a colon, a drive root or a path on "
                      "the drive).";
  request.mode = RunMode::kBadUsage;
  return request;
}

// On the terminal, when there is one, for a run that ends without an operation (the log line is
// the caller's).
void PrintOutsideAnOperation(const std::string& text) {
  // Without a terminal nothing is shown; the diagnostic log line is the only trace.
  if (ConsoleReport* terminal = AttachTerminal()) terminal->Notice(text);
}

int ReportBadUsage(const std::string& reason) {
  WriteDiagnostic("BAD USAGE: " + reason + " Exit code 2.");
  PrintOutsideAnOperation(reason + "\n" + CommandLineUsage());
  return kExitBadUsage;
}

int RunWizard() {
  bool shown = false;
  // This default reason stands when RunInstallerWindow returns false without a thread error.
  std::string reason = "no graphics device could be created (a session without a desktop?)";
  try {
    // The wizard runs on its own thread while the entry thread waits for it with join. Creating
    // that thread throws std::system_error when it fails.
    std::thread wizard([&shown] { shown = RunInstallerWindow(); });
    wizard.join();
  } catch (const std::system_error&) {
    reason = "no thread could be created for it";
    WriteDiagnostic("WIZARD: no thread could be created for the wizard; the window was not shown.");
  }
  if (shown) return 0;
  // An unattended start without a desktop must not pass for a successful one.
  PrintOutsideAnOperation("The wizard could not be shown: " + reason +
                          ". Nothing was done; VellmoraSetup.exe --help lists the unattended "
                          "modes.");
  return kExitWizardNotShown;
}

}  // namespace

RunRequest ParseCommandLine(const std::wstring& command_line) {
  std::wstring line = TrimWhitespace(command_line);
  std::optional<std::wstring> package_source;
  if (std::size_t at = FindPackageSourceOption(line); at != std::wstring::npos) {
    package_source = Unquoted(line.substr(at + std::wcslen(kPackageSourceOption)));
    // The option is removed before the prefix match, so "--install-all D: --package-source E:\p"
    // leaves "D:" as the argument.
    line = TrimWhitespace(line.substr(0, at));
  }
  RunRequest request;
  request.package_source = package_source;
  for (const PrefixRow& row : kPrefixRows) {
    std::wstring option = row.option;
    if (StartsWithIgnoringAsciiCase(line, option)) {
      request.mode = row.mode;
      request.argument = ExtractArgument(line.substr(option.size()));
      const bool takes_destination =
          row.mode == RunMode::kInstallAll || row.mode == RunMode::kPreflight;
      // Only the two installing modes have their argument checked as a drive; the debug modes keep
      // any path.
      return takes_destination ? CheckedDestination(request) : request;
    }
  }
  // These modes must match the whole line, so "--uninstall now" starts like an option and becomes
  // bad usage.
  if (EqualsIgnoringAsciiCase(line, L"--migrate-direct-player")) {
    request.mode = RunMode::kMigrateDirectPlayer;
  } else if (EqualsIgnoringAsciiCase(line, L"--uninstall")) {
    request.mode = RunMode::kUninstall;
  } else if (IsHelpRequest(line)) {
    request.mode = RunMode::kHelp;
  } else if (BeginsLikeAnOption(line)) {
    request.mode = RunMode::kBadUsage;
    request.bad_usage = "Unknown option: " + ToUtf8(line);
  }
  return request;
}

std::string CommandLineUsage() {
  return "Usage:\n"
         "  VellmoraSetup.exe                        opens the wizard\n"
         "  VellmoraSetup.exe --install-all [drive] [--package-source <folder | https URL>]\n"
         "  VellmoraSetup.exe --preflight [drive] [--package-source <folder | https URL>]\n"
         "  VellmoraSetup.exe --debug-registry <path>\n"
         "  VellmoraSetup.exe --debug-com <path>\n"
         "  VellmoraSetup.exe --debug-pie64 <path>\n"
         "  VellmoraSetup.exe --uninstall\n"
         "  VellmoraSetup.exe --migrate-direct-player\n"
         "  VellmoraSetup.exe --help | /?\n"
         "Exit codes: 0 success, 1 failure, 2 bad usage, 15 drive rejected, 170 another operation "
         "runs; the diagnostics fail with 29, 1114 and 1603.";
}

int RunRequestedMode(const RunRequest& request) {
  // Neither needs the engine, whose construction probes the whole installation.
  if (request.mode == RunMode::kHelp) {
    PrintOutsideAnOperation(CommandLineUsage());
    return 0;
  }
  if (request.mode == RunMode::kBadUsage) return ReportBadUsage(request.bad_usage);
  // A window program started from a terminal prints nothing unless it attaches to one.
  if (request.mode != RunMode::kWizard) AttachConsoleReport(InstallerEngine::Instance());
  switch (request.mode) {
    case RunMode::kInstallAll: {
      InstallerEngine& engine = InstallerEngine::Instance();
      engine.package_source = request.package_source;
      // A rejected drive returns 15 before any operation begins, so no finish is reported for it.
      if (!request.argument.empty() && !engine.SelectDestination(request.argument)) return 15;
      return engine.InstallAllBlocking();
    }
    case RunMode::kPreflight: {
      InstallerEngine& engine = InstallerEngine::Instance();
      engine.package_source = request.package_source;
      // The drive is passed unapplied, because RunPreflight applies it itself before beginning its
      // operation.
      return RunPreflight(engine, request.argument);
    }
    case RunMode::kDebugRegistry:
      return InstallerEngine::Instance().RunRegistryDiagnostic(request.argument);
    case RunMode::kDebugCom:
      return InstallerEngine::Instance().RunComDiagnostic(request.argument);
    case RunMode::kDebugPie64:
      return InstallerEngine::Instance().RunPie64Diagnostic(request.argument);
    case RunMode::kMigrateDirectPlayer:
      return InstallerEngine::Instance().MigrateDirectPlayer();
    case RunMode::kUninstall:
      return InstallerEngine::Instance().UninstallBlocking();
    case RunMode::kWizard:
      // Only a source makes the entry thread build the engine before the wizard thread would.
      if (request.package_source) {
        InstallerEngine::Instance().package_source = request.package_source;
      }
      return RunWizard();
    case RunMode::kHelp:
    case RunMode::kBadUsage:
      break;
  }
  return 0;
}

int RunInstaller(const std::wstring& command_line) {
  InstallCrashHandlers();
  const RunRequest request = ParseCommandLine(command_line);
  const int exit_code = RunRequestedMode(request);
  switch (request.mode) {
    case RunMode::kHelp:
      break;
    case RunMode::kBadUsage:
    case RunMode::kWizard:
      // Printed only when the run ended without the engine's terminal: bad usage, no wizard.
      if (exit_code != 0) ReportExitCode(exit_code);
      break;
    default:
      // Every other mode built the engine in RunRequestedMode, so its report carries the exit
      // code.
      ReportExitCode(InstallerEngine::Instance(), exit_code);
  }
  return exit_code;
}

}  // namespace vellmora
