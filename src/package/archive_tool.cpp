#include "package/archive_tool.h"

#include <utility>

#include "app/file_helpers.h"
#include "app/installer_engine.h"
#include "app/path_helpers.h"
#include "app/private_directory.h"
#include "app/progress_report.h"
#include "app/system_helpers.h"
#include "app/text.h"
#include "package/run_captured.h"
#include "placement/recovery_journal.h"
#include "package/staging_parent.h"
#include "platform/error_messages.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/security.h"

namespace vellmora {
namespace {

constexpr std::uint32_t kSecureTimeLimitMs = 30000;
constexpr std::size_t kLoggedIcaclsOutput = 1024;
constexpr std::uint32_t kNotRunExitCode = 31;

std::string WindowsErrorText(platform::Win32Error error) {
  return std::to_string(error) + ": " + ToUtf8(platform::FormatMessageW(error));
}

void LogNotSecured(InstallerEngine& engine, const Path& path, std::uint32_t exit_code,
                   platform::Win32Error error) {
  ReportLog(engine, "Could not secure staging directory " + ToUtf8(path) +
                        ": icacls exit=" + std::to_string(exit_code) +
                        ", Windows error=" + std::to_string(error) + ".");
}

}  // namespace

bool WriteResourceToFile(InstallerEngine& /*engine*/, int resource_id, const std::wstring& target) {
  const void* data = nullptr;
  std::uint32_t size = 0;
  if (resource_id < 0 ||
      platform::LoadOwnResource(platform::kResourceTypeRawData,
                                static_cast<std::uint32_t>(resource_id), &data,
                                &size) != platform::kErrorSuccess ||
      !data || size == 0) {
    return false;
  }
  platform::UniqueHandle file;
  if (platform::CreateFileW(target, platform::kGenericWrite, 0, platform::kCreateAlways,
                            platform::kAttributeNormal, &file) != platform::kErrorSuccess) {
    return false;
  }
  std::uint32_t written = 0;
  return platform::WriteFile(file.Get(), data, size, &written) == platform::kErrorSuccess &&
         written == size;
}

bool WriteArchiveToolFiles(InstallerEngine& engine, const std::wstring& staging_dir) {
  const std::pair<int, const wchar_t*> files[] = {
      {kArchiveToolResource, kArchiveToolFileName},
      {kArchiveLibraryResource, kArchiveLibraryFileName},
      {kArchiveLicenceResource, kArchiveLicenceFileName}};
  for (const auto& [resource, name] : files) {
    if (!WriteResourceToFile(engine, resource, JoinPath(staging_dir, name))) return false;
  }
  return true;
}

bool StagePackageFile(const std::wstring& package, const std::wstring& staged) {
  if (platform::MoveFileExW(package, staged,
                            platform::kMoveReplaceExisting | platform::kMoveCopyAllowed) !=
          platform::kErrorSuccess &&
      platform::CopyFileW(package, staged, false) != platform::kErrorSuccess) {
    return false;
  }
  platform::FileStatus status;
  return platform::GetFileStatus(staged, &status) == platform::kErrorSuccess &&
         (status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) ==
             0;
}

std::wstring CreateStagingDirectory(InstallerEngine& engine) {
  Path parent = JoinPath(RootOf(engine.paths.install_base), L".VellmoraInstaller");
  std::wstring guid = NewGuidString(false);
  Path staging = JoinPath(parent, L"Vellmora-" + guid);
  if (guid.empty()) {
    ReportLog(engine, "Could not create staging directory " + ToUtf8(staging) + " (Windows error " +
                          WindowsErrorText(platform::kErrorInvalidParameter) + ").");
    return {};
  }

  bool existed = false;
  platform::Win32Error error = PrepareStagingParent(
      parent, &existed, [&](const std::string& line) { ReportLog(engine, line); });
  if (error != platform::kErrorSuccess && existed) {
    LogNotSecured(engine, parent, kNotRunExitCode, error);
    return {};
  }
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Could not create staging directory " + ToUtf8(staging) + " (Windows error " +
                          WindowsErrorText(error) + ").");
    return {};
  }
  // Recorded first, so that a process killed from here on leaves the next run a record of it.
  if (!JournalStagingDirectory(staging)) {
    ReleaseStagingParentWhenEmpty(parent);
    platform::RemoveDirectoryW(parent);
    ReportLog(engine, "Could not record staging directory " + ToUtf8(staging) +
                          " in the recovery journal.");
    return {};
  }
  // A staging directory that exists already was not made by this operation: never reuse one.
  error = platform::CreateDirectoryWithSecurityW(staging, kPrivateDirectorySddl);
  if (error != platform::kErrorSuccess) {
    ForgetStagingDirectory(staging);
    // The shared parent goes unless another staging directory still uses it.
    ReleaseStagingParentWhenEmpty(parent);
    platform::RemoveDirectoryW(parent);
    ReportLog(engine, "Could not create staging directory " + ToUtf8(staging) + " (Windows error " +
                          WindowsErrorText(error) + ").");
    return {};
  }

  Path system = System32Dir();
  std::uint32_t exit_code = kNotRunExitCode;
  platform::Win32Error windows_error = platform::kErrorPathNotFound;
  std::string output;
  bool ran = false;
  if (!system.empty()) {
    std::wstring command = QuoteArgument(JoinPath(system, L"icacls.exe")) + L" " +
                           QuoteArgument(staging) +
                           L" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F "
                           L"*S-1-5-32-544:(OI)(CI)F /T /C /Q";
    ran = RunCaptured(engine, command, kSecureTimeLimitMs, &exit_code, &output, &windows_error);
  }
  if (ran && exit_code == 0) return staging;

  LogNotSecured(engine, staging, exit_code, windows_error);
  if (!output.empty()) {
    std::size_t keep = output.size() < kLoggedIcaclsOutput ? output.size() : kLoggedIcaclsOutput;
    ReportLog(engine, "icacls output: " + output.substr(output.size() - keep));
  }
  RemoveStagingDirectory(staging);
  return {};
}

bool HasStagingDirectoryShape(const std::wstring& path) {
  return StartsWithIgnoringAsciiCase(LastComponent(path), L"Vellmora-") &&
         EqualsIgnoringAsciiCase(LastComponent(ParentPath(path)), L".VellmoraInstaller");
}

void RemoveStagingDirectory(const std::wstring& path) {
  if (!HasStagingDirectoryShape(path)) return;
  const Path parent = ParentPath(path);
  // A tree that could not be removed whole keeps its record, so that the next run tries again.
  if (RemoveDirectoryTree(path) == platform::kErrorSuccess) ForgetStagingDirectory(path);
  // The shared parent goes with its last staging directory; one still in use keeps it.
  ReleaseStagingParentWhenEmpty(parent);
  platform::RemoveDirectoryW(parent);
}

}  // namespace vellmora
