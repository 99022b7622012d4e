/*
 * Removes obsolete driver services and the obsolete driver file, touching a service only when its
 * ImagePath resolves inside the install directory. RemoveOwnedVellmoraDriverServices walks both
 * aliases through RemoveAliasIfOwned. That function opens each service with query rights only and
 * classifies it through ServiceImageOwnership (QueryServiceImage, NormalizeServiceImagePath,
 * IsVerifiedDriverPath, IsPathInside). Only an owned service goes on to RemoveOwnedService, which
 * reopens it with change rights, checks ownership again, then disables, stops, deletes and waits
 * for it to vanish. The driver file is removed last. Whenever Windows keeps a service or the file,
 * the engine is marked as needing a restart.
 */
#include "windows/driver_services.h"

#include <algorithm>
#include <string>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace vellmora {
namespace {

using namespace platform;

// The size passed to ExpandEnvironmentStringsW as the limit for the expanded text.
constexpr std::uint32_t kExpansionUnits = 32768;
// Each wait for a stop or for a deletion gives up after 30 seconds.
constexpr std::uint32_t kServiceWaitMs = 30000;
constexpr std::uint32_t kStatePollMs = 200;
constexpr std::uint32_t kDeletionPollMs = 250;
// Five removal attempts with four 250 ms sleeps between them: at most about one second of
// sleeping.
constexpr int kFileRemovalAttempts = 5;
constexpr std::uint32_t kFileRetryMs = 250;

// Windows errors appear in log lines as plain decimal numbers.
std::string Code(Win32Error error) { return std::to_string(error); }

bool StartsWithIgnoringCase(const std::wstring& text, const std::wstring& prefix) {
  // Checking the length first keeps substr from being asked for more than text holds.
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The end of an unquoted image path: just past its first executable extension, else its first
// blank or tab.
std::size_t UnquotedPathEnd(const std::wstring& text) {
  // The earliest extension found wins. For "C:\Drivers\foo.sys -x", ".sys" is found at 14, so the
  // end is 18 and the path is "C:\Drivers\foo.sys". Because extensions come before blanks, a path
  // with blanks such as C:\Program Files\d.sys stays whole.
  const std::wstring lower = ToLowerCase(text);
  std::size_t end = std::wstring::npos;
  for (const wchar_t* extension : {L".exe", L".sys", L".com", L".dll"}) {
    std::size_t found = lower.find(extension);
    if (found != std::wstring::npos) end = std::min(end, found + 4);
  }
  // With no known extension, the path ends at the first blank or tab, or at the end of the text.
  if (end == std::wstring::npos) end = text.find_first_of(L" \t");
  return end == std::wstring::npos ? text.size() : end;
}

bool IsVerifiedDriverPath(const Path& path, std::uint32_t service_type) {
  // Only a drive-letter absolute path passes; UNC, relative and device paths are rejected.
  if (!IsAbsolutePath(path) || path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != L':') {
    return false;
  }
  const Path name = LastComponent(path);
  // The name must end in .sys in any case, and the service type must carry the kernel or
  // file-system driver bit.
  if (name.size() < 4 || !EqualsIgnoringCase(name.substr(name.size() - 4), L".sys")) return false;
  return (service_type & (kServiceKernelDriver | kServiceFileSystemDriver)) != 0;
}

// The driver file gone from the install directory, or the reason it could not be: true when it
// is gone. A file that stays is scheduled for deletion at the next restart.
bool RemoveDriverFile(InstallerEngine& engine, const Path& install_dir) {
  const Path file = JoinPath(install_dir, kObsoleteDriverFile);
  Win32Error last_error = kErrorSuccess;
  bool status_unreadable = false;
  bool exists = true;
  // Each attempt removes the entry, then reads its status. The loop ends early as soon as the
  // status read fails.
  for (int attempt = 1; attempt <= kFileRemovalAttempts; ++attempt) {
    // Through the entry's own handle: the install directory may be one users can write, and a
    // link put in the file's place must neither lose its target's attributes nor the target.
    last_error = RemoveTreeThroughHandles(file, OnRemovalError::kStop);
    // An entry that is already absent counts as removed.
    if (last_error == kErrorFileNotFound || last_error == kErrorPathNotFound) {
      last_error = kErrorSuccess;
    }
    if (last_error == kErrorSuccess) {
      FileStatus status;
      Win32Error status_error = GetFileStatus(file, &status);
      // A status failure other than not-found sets status_unreadable, so the file is not counted
      // as gone.
      if (status_error != kErrorSuccess) {
        exists = false;
        status_unreadable =
            status_error != kErrorFileNotFound && status_error != kErrorPathNotFound;
        break;
      }
    }
    if (attempt < kFileRemovalAttempts) Sleep(kFileRetryMs);
  }
  // True only when the last removal succeeded and the status read reported not-found. A file whose
  // status still reads after five attempts falls through to scheduling.
  if (last_error == kErrorSuccess && !status_unreadable && !exists) return true;

  // Whether or not scheduling succeeds, the result is false, because the file is still present
  // now.
  Win32Error schedule_error = DeleteFileAtRestart(file);
  if (schedule_error == kErrorSuccess) {
    engine.MarkRestartRequired();
    ReportLog(engine,
              "The obsolete Vellmora driver file is still in use and was scheduled for removal at "
              "the next restart.");
  } else {
    ReportLog(engine,
              "The obsolete Vellmora driver file could not be removed or scheduled for removal "
              "(Windows error " +
                  Code(schedule_error) + ").");
  }
  return false;
}

// An owned service, opened again with the rights to change it: proven once more, disabled,
// stopped and deleted. True when it is gone without a restart.
bool RemoveOwnedService(InstallerEngine& engine, const ServiceHandle& manager,
                        const std::wstring& name, const Path& install_dir) {
  const std::string alias = ToUtf8(name);
  ServiceHandle service;
  // Delete, config and stop rights are requested only here, after RemoveAliasIfOwned has seen the
  // service as owned.
  Win32Error error = OpenServiceW(manager, name,
                                  kServiceDelete | kServiceQueryConfig | kServiceChangeConfig |
                                      kServiceQueryStatus | kServiceStop,
                                  &service);
  // A service that is already gone, or that finishes a pending deletion within the wait, counts as
  // removed.
  if (error == kErrorServiceDoesNotExist) return true;
  if (error == kErrorServiceMarkedForDelete &&
      WaitForServiceDeletion(manager, name, kServiceWaitMs)) {
    return true;
  }
  if (error != kErrorSuccess) {
    ReportLog(engine, "Could not reopen owned obsolete service " + alias +
                          " for removal (Windows error " + Code(error) + ").");
    // A deletion still pending after the wait needs a restart. Other open errors do not set that
    // flag.
    if (error == kErrorServiceMarkedForDelete) engine.MarkRestartRequired();
    return false;
  }

  ServiceImage image;
  // Ownership is judged again on this handle, because the ImagePath may have changed since the
  // query-only inspection. Anything but owned preserves the service.
  if (ServiceImageOwnership(service, install_dir, &image) != ServiceOwnership::kOwned) {
    ReportLog(engine, "The ImagePath of obsolete service " + alias +
                          " changed during inspection; the service was preserved.");
    return false;
  }
  // Failing to disable the service only warns; stopping and deletion still go ahead.
  error = ChangeServiceStartType(service, kServiceDisabled);
  if (error != kErrorSuccess) {
    ReportLog(engine, "Warning: Windows did not disable obsolete service " + alias +
                          " before removal (Windows error " + Code(error) + ").");
  }
  Win32Error stop_error = kErrorSuccess;
  const bool stopped = StopServiceAndWait(service, kServiceWaitMs, &stop_error);
  // Deletion proceeds only when the service stopped or was not running. For example, a stop that
  // times out leaves stop_error as kErrorTimeout, so delete_error reports the timeout too and a
  // restart is marked.
  const bool may_delete = stopped || stop_error == kErrorServiceNotActive;
  Win32Error delete_error = stop_error;
  if (may_delete) delete_error = DeleteService(service);
  if (may_delete &&
      (delete_error == kErrorSuccess || delete_error == kErrorServiceMarkedForDelete)) {
    // Windows removes the service once the last handle is closed, ours included.
    service.Close();
    if (WaitForServiceDeletion(manager, name, kServiceWaitMs)) {
      ReportLog(engine,
                "[+] Removed obsolete Vellmora driver service without a restart: " + alias + ".");
      return true;
    }
    engine.MarkRestartRequired();
    ReportLog(engine, "The obsolete service " + alias +
                          " was stopped and marked for deletion, but Windows still holds it; a "
                          "restart is required.");
    return false;
  }
  ReportLog(engine, "The obsolete service " + alias +
                        " could not be stopped and removed immediately (stop error " +
                        Code(stop_error) + ", delete error " + Code(delete_error) + ").");
  // Only a failed stop marks a restart; a stop that worked followed by a failed DeleteService does
  // not.
  if (!may_delete) engine.MarkRestartRequired();
  return false;
}

// One alias: true when it is absent, removed, or a harmless foreign record.
bool RemoveAliasIfOwned(InstallerEngine& engine, const ServiceHandle& manager,
                        const std::wstring& name, const Path& install_dir) {
  const std::string alias = ToUtf8(name);
  ServiceHandle service;
  // Query rights suffice here, so a foreign service is never opened for change.
  Win32Error error =
      OpenServiceW(manager, name, kServiceQueryConfig | kServiceQueryStatus, &service);
  if (error == kErrorServiceDoesNotExist) return true;
  if (error == kErrorServiceMarkedForDelete) {
    ReportLog(engine,
              "Waiting for Windows to finish the already pending removal of " + alias + ".");
    if (WaitForServiceDeletion(manager, name, kServiceWaitMs)) {
      ReportLog(engine, "[+] Windows completed the pending driver removal without a restart: " +
                            alias + ".");
      return true;
    }
    engine.MarkRestartRequired();
    ReportLog(engine, "The obsolete service " + alias +
                          " remains loaded after the automatic removal attempt; a Windows restart "
                          "is required.");
    return false;
  }
  if (error != kErrorSuccess) {
    ReportLog(engine,
              "Could not open obsolete service " + alias + " (Windows error " + Code(error) + ").");
    return false;
  }

  ServiceImage image;
  // Unverifiable services are preserved with failure. Foreign services are preserved and fail
  // unless they match the rule below. Owned services go on to be removed.
  switch (ServiceImageOwnership(service, install_dir, &image)) {
    case ServiceOwnership::kUnverifiable:
      ReportLog(engine, "The obsolete service " + alias +
                            " was preserved because its ImagePath could not be verified (Windows "
                            "error " +
                            Code(image.error) + ", configured=" + ToUtf8(image.configured) + ").");
      return false;
    case ServiceOwnership::kForeign: {
      std::uint32_t state = 0;
      error = QueryServiceStatusEx(service, &state);
      // Only the older alias, stopped, may stay behind without failing the operation.
      const bool go_on =
          name == kOlderDriverAlias && error == kErrorSuccess && state == kServiceStopped;
      // The state is logged as its raw number, or as the query error.
      const std::string state_text = error == kErrorSuccess
                                         ? std::to_string(state)
                                         : "unknown (Windows error " + Code(error) + ")";
      ReportLog(engine, "The obsolete service " + alias +
                            " belongs to another installation and was preserved: image=" +
                            ToUtf8(image.resolved) + " | selected_root=" + ToUtf8(install_dir) +
                            " | state=" + state_text + " | continue=" + (go_on ? "yes" : "no") +
                            ".");
      return go_on;
    }
    case ServiceOwnership::kOwned:
      break;
  }
  // The query-only handle is closed before RemoveOwnedService opens its own.
  service.Close();
  return RemoveOwnedService(engine, manager, name, install_dir);
}

}  // namespace

Path NormalizeServiceImagePath(const std::wstring& configured) {
  if (configured.empty()) return {};
  std::wstring text;
  // When expansion fails, the configured text is used unexpanded.
  if (ExpandEnvironmentStringsW(configured, kExpansionUnits, &text) != kErrorSuccess) {
    text = configured;
  }
  text = TrimWhitespace(text);
  if (text.empty()) return {};
  Path path;
  if (text[0] == L'"') {
    // For quoted text, the path is what lies between the first two quotes; an unclosed quote
    // yields an empty path.
    std::size_t closing = text.find(L'"', 1);
    if (closing == std::wstring::npos) return {};
    path = text.substr(1, closing - 1);
  } else {
    path = text.substr(0, UnquotedPathEnd(text));
  }
  path = TrimWhitespace(path);
  if (path.rfind(L"\\??\\", 0) == 0 || path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  const std::wstring kSystemRootPrefix = L"\\systemroot\\";
  // Matching ignores case, and the leading backslash is required.
  // "\SystemRoot\System32\drivers\a.sys" becomes the SystemRoot variable joined with
  // "System32\drivers\a.sys".
  if (StartsWithIgnoringCase(path, kSystemRootPrefix)) {
    path = JoinPath(ReadEnvironmentVariable(L"SystemRoot"), path.substr(kSystemRootPrefix.size()));
  }
  return path;
}

ServiceImage QueryServiceImage(const ServiceHandle& service) {
  ServiceImage image;
  ServiceConfig config;
  // A failed config query, an empty ImagePath, or a resolved path that is not a drive-letter .sys
  // driver each set error. Configured and resolved stay filled for the log.
  image.error = QueryServiceConfigW(service, &config);
  if (image.error != kErrorSuccess) return image;
  image.configured = config.binary_path_name;
  if (image.configured.empty()) {
    image.error = kErrorBadPathname;
    return image;
  }
  image.resolved = NormalizeServiceImagePath(image.configured);
  if (!IsVerifiedDriverPath(image.resolved, config.service_type)) image.error = kErrorBadPathname;
  return image;
}

ServiceOwnership ServiceImageOwnership(const ServiceHandle& service, const Path& install_dir,
                                       ServiceImage* image) {
  *image = QueryServiceImage(service);
  // An empty install directory, or any image error, is unverifiable rather than foreign.
  if (install_dir.empty() || image->error != kErrorSuccess) return ServiceOwnership::kUnverifiable;
  return IsPathInside(image->resolved, install_dir) ? ServiceOwnership::kOwned
                                                    : ServiceOwnership::kForeign;
}

bool QueryServiceState(const ServiceHandle& service, std::uint32_t* state) {
  return QueryServiceStatusEx(service, state) == kErrorSuccess;
}

bool WaitForServiceState(const ServiceHandle& service, std::uint32_t wanted,
                         std::uint32_t timeout_ms) {
  // The state is queried at least once, then every 200 ms until the tick-count deadline. A failed
  // query counts as not yet reached.
  const std::uint64_t deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    std::uint32_t state = 0;
    if (QueryServiceState(service, &state) && state == wanted) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kStatePollMs);
  }
}

bool StopServiceAndWait(const ServiceHandle& service, std::uint32_t timeout_ms, Win32Error* error) {
  *error = kErrorSuccess;
  std::uint32_t state = 0;
  Win32Error status_error = QueryServiceStatusEx(service, &state);
  if (status_error != kErrorSuccess) {
    *error = status_error;
    return false;
  }
  // A stopped service returns at once. A stop-pending one gets no new stop request and is only
  // waited on.
  if (state == kServiceStopped) return true;
  if (state != kServiceStopPending) {
    Win32Error control_error = ControlServiceStop(service);
    // Not-active is accepted, because a service that stopped on its own still reaches the stopped
    // state.
    if (control_error != kErrorSuccess && control_error != kErrorServiceNotActive) {
      *error = control_error;
      return false;
    }
  }
  // A stop that does not finish in time is reported as kErrorTimeout.
  if (!WaitForServiceState(service, kServiceStopped, timeout_ms)) {
    *error = kErrorTimeout;
    return false;
  }
  return true;
}

bool WaitForServiceDeletion(const ServiceHandle& manager, const std::wstring& name,
                            std::uint32_t timeout_ms) {
  const std::uint64_t deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    ServiceHandle service;
    Win32Error error = OpenServiceW(manager, name, kServiceQueryStatus, &service);
    // The handle is closed every round, because Windows removes a service only once its last
    // handle is closed.
    service.Close();
    if (error == kErrorServiceDoesNotExist) return true;
    // Any other open error ends the wait as failed. It always sleeps once before the deadline is
    // checked.
    if (error != kErrorSuccess && error != kErrorServiceMarkedForDelete) return false;
    Sleep(kDeletionPollMs);
    if (GetTickCount64() >= deadline) return false;
  }
}

bool InstallerEngine::RemoveOwnedVellmoraDriverServices() {
  ServiceHandle manager;
  if (OpenSCManagerW(kScManagerConnect, &manager) != kErrorSuccess) {
    ReportLog(*this,
              "Could not open the Windows Service Control Manager while removing obsolete "
              "Vellmora drivers.");
    return false;
  }
  // Without an installation root nothing can prove to be ours.
  const Path install_dir = paths.install_base.empty() ? Path() : paths.InstallDir();
  bool result = true;
  for (const wchar_t* alias : {kOwnDriverAlias, kOlderDriverAlias}) {
    // The call comes before "&& result", so the second alias is still processed after the first
    // fails.
    result = RemoveAliasIfOwned(*this, manager, alias, install_dir) && result;
  }
  // The driver file is removed even after a service failure, and a failure here alone decides the
  // result.
  if (!RemoveDriverFile(*this, install_dir)) return false;
  return result;
}

}  // namespace vellmora
