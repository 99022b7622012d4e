#include "app/run_modes.h"

#include <cwchar>
#include <cwctype>
#include <thread>

#include "app/crash_log.h"
#include "app/entry.h"
#include "app/preflight.h"
#include "base/console_report.h"
#include "base/installer_engine.h"
#include "base/text.h"
#include "ui/installer_window.h"

namespace vellmora {
namespace {

struct PrefixRow {
  const wchar_t* option;
  RunMode mode;
};

constexpr PrefixRow kPrefixRows[] = {
    {L"--install-all", RunMode::kInstallAll},
    {L"--preflight", RunMode::kPreflight},
    {L"--debug-registry", RunMode::kDebugRegistry},
    {L"--debug-com", RunMode::kDebugCom},
    {L"--debug-pie64", RunMode::kDebugPie64},
};

constexpr const wchar_t* kPackageSourceOption = L"--package-source";

std::wstring Unquoted(const std::wstring& rest) {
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
  for (std::size_t at = 0; at + option.size() <= line.size(); ++at) {
    if (at > 0 && !std::iswspace(line[at - 1])) continue;
    const std::size_t end = at + option.size();
    if (end < line.size() && !std::iswspace(line[end]) && line[end] != L'"') continue;
    if (StartsWithIgnoringAsciiCase(line.substr(at), option)) return at;
  }
  return std::wstring::npos;
}

int RunWizard() {
  try {
    std::thread wizard([] { RunInstallerWindow(); });
    wizard.join();
  } catch (const std::system_error&) {
    // No wizard thread could be created: there is nothing to show and nothing was changed.
  }
  return 0;
}

}  // namespace

RunRequest ParseCommandLine(const std::wstring& command_line) {
  std::wstring line = TrimWhitespace(command_line);
  std::optional<std::wstring> package_source;
  if (std::size_t at = FindPackageSourceOption(line); at != std::wstring::npos) {
    package_source = Unquoted(line.substr(at + std::wcslen(kPackageSourceOption)));
    line = TrimWhitespace(line.substr(0, at));
  }
  for (const PrefixRow& row : kPrefixRows) {
    std::wstring option = row.option;
    if (StartsWithIgnoringAsciiCase(line, option)) {
      return {row.mode, ExtractArgument(line.substr(option.size())), package_source};
    }
  }
  if (EqualsIgnoringAsciiCase(line, L"--migrate-direct-player")) {
    return {RunMode::kMigrateDirectPlayer, {}, package_source};
  }
  if (EqualsIgnoringAsciiCase(line, L"--uninstall")) return {RunMode::kUninstall, {}, package_source};
  return {RunMode::kWizard, {}, package_source};
}

int RunRequestedMode(const RunRequest& request) {
  // A window program started from a terminal prints nothing unless it attaches to one.
  if (request.mode != RunMode::kWizard) AttachConsoleReport(InstallerEngine::Instance());
  switch (request.mode) {
    case RunMode::kInstallAll: {
      InstallerEngine& engine = InstallerEngine::Instance();
      engine.package_source = request.package_source;
      if (!request.argument.empty() && !engine.SelectDestination(request.argument)) return 15;
      return engine.InstallAllBlocking();
    }
    case RunMode::kPreflight: {
      InstallerEngine& engine = InstallerEngine::Instance();
      engine.package_source = request.package_source;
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
  }
  return 0;
}

int RunInstaller(const std::wstring& command_line) {
  InstallCrashHandlers();
  const RunRequest request = ParseCommandLine(command_line);
  const int exit_code = RunRequestedMode(request);
  if (request.mode != RunMode::kWizard) ReportExitCode(InstallerEngine::Instance(), exit_code);
  return exit_code;
}

}  // namespace vellmora
