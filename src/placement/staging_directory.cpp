#include "placement/staging_directory.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/progress_report.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "placement/access_plan.h"
#include "placement/recovery_journal.h"
#include "placement/staging_parent.h"
#include "platform/error_messages.h"
#include "platform/files.h"
#include "platform/security.h"

namespace vellmora {
namespace {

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

  // Made private already; the walk through handles proves and keeps it so, through everything
  // below, without a tool acting on it by name.
  const AccessChange private_list{
      AccessChange::Inheritance::kRemove,
      false,
      {{platform::kLocalSystemSid, kRightsFull, kAceObjectInherit | kAceContainerInherit},
       {platform::kAdministratorsSid, kRightsFull, kAceObjectInherit | kAceContainerInherit}}};
  std::vector<AccessStep> steps = {{"staging", staging, private_list, true}};
  std::vector<Path> left_alone;
  error = ApplyAccessPlan(staging, &steps, &left_alone);
  if (error == platform::kErrorSuccess) error = steps[0].error;
  if (error == platform::kErrorSuccess) return staging;

  LogNotSecured(engine, staging, kNotRunExitCode, error);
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
  // Reached through the parent held open: a parent some user made, or may write, could otherwise
  // have the tree swapped for a link between the check and the removal. A tree that could not
  // be removed whole keeps its record, so that the next run tries again.
  const platform::Win32Error error = RemoveTreeThroughHeldParent(path, OnRemovalError::kContinue);
  if (error == platform::kErrorSuccess || error == platform::kErrorFileNotFound ||
      error == platform::kErrorPathNotFound) {
    ForgetStagingDirectory(path);
  }
  // The shared parent goes with its last staging directory; one still in use keeps it.
  ReleaseStagingParentWhenEmpty(parent);
  platform::RemoveDirectoryW(parent);
}

}  // namespace vellmora
