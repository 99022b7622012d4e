/*
 * Carries out the uninstall's two driver steps through the Service Control Manager. The product's
 * two driver aliases are checked one after the other. Each is deleted only when its image is shown
 * to lie in the install directory, once on a query-only open and again after it is reopened with
 * the rights to stop and delete it. A drivers_clean flag is carried from the first alias to the
 * second, so any problem with the first keeps the second where it is. RestoreSideBySideDriver then
 * gives the side-by-side driver the mode read by ReadRecordedDriverMode, but only while
 * drivers_clean still holds. DriverAliasToRemove asks the same ownership question and changes
 * nothing.
 */
#include "removal/uninstall_drivers.h"

#include <string>

#include "base/installer_engine.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "platform/services.h"
#include "windows/driver_services.h"

namespace vellmora {
namespace {

using namespace platform;

// Longest wait, in milliseconds, for a service to reach the stopped or running state. A wait that
// runs past it counts as a failure of that step.
constexpr std::uint32_t kServiceWaitMs = 15000;

// Windows error codes appear in the log lines as plain decimal numbers.
std::string Code(Win32Error error) { return std::to_string(error); }

// Deletes an owned alias that is open with the rights to stop and delete it, stopping it first
// when it runs. False when it could not be stopped or deleted.
bool StopAndDeleteAlias(const ServiceHandle& service) {
  std::uint32_t state = 0;
  if (!QueryServiceState(service, &state)) return false;
  // A stop-pending service gets no second stop request and is only waited on.
  // kErrorServiceNotActive means it stopped in between, so the wait that follows still decides the
  // outcome.
  if (state != kServiceStopped) {
    if (state != kServiceStopPending) {
      Win32Error error = ControlServiceStop(service);
      if (error != kErrorSuccess && error != kErrorServiceNotActive) return false;
    }
    if (!WaitForServiceState(service, kServiceStopped, kServiceWaitMs)) return false;
  }
  // An alias already marked for delete counts as removed. The Service Control Manager drops it
  // once its last handle is closed.
  Win32Error error = DeleteService(service);
  return error == kErrorSuccess || error == kErrorServiceMarkedForDelete;
}

// One alias; drivers_clean as it stands before it. Returns drivers_clean after it.
bool RemoveAlias(InstallerEngine& engine, const ServiceHandle& manager, const wchar_t* name,
                 const Path& install_dir, bool drivers_clean) {
  const std::string alias = ToUtf8(name);
  ServiceHandle service;
  // The first open asks only for query rights, so an alias that turns out to be foreign is
  // inspected without rights to change it.
  Win32Error error =
      OpenServiceW(manager, name, kServiceQueryConfig | kServiceQueryStatus, &service);
  // An absent alias passes the incoming result through unchanged. Any other open failure makes the
  // result false, with no log line.
  if (error == kErrorServiceDoesNotExist) return drivers_clean;
  if (error != kErrorSuccess) return false;

  ServiceImage image;
  switch (ServiceImageOwnership(service, install_dir, &image)) {
    // An image that cannot be verified keeps the alias and turns the result false, which also
    // blocks the deletion of the next alias.
    case ServiceOwnership::kUnverifiable:
      ReportLog(engine,
                "An Vellmora driver alias was preserved because its ImagePath could not be "
                "verified: " +
                    alias + " (Windows error " + Code(image.error) +
                    ", configured=" + ToUtf8(image.configured) + ").");
      return false;
    case ServiceOwnership::kForeign: {
      std::uint32_t state = 0;
      error = QueryServiceStatusEx(service, &state);
      // A foreign alias lets the run go on only when it is the older alias name and its state
      // reads as stopped. For example, a stopped foreign older alias with drivers_clean true
      // returns true. A running one, or one with the product's own name, returns false.
      const bool go_on =
          name == std::wstring(kOlderDriverAlias) && error == kErrorSuccess && state == kServiceStopped;
      const std::string state_text = error == kErrorSuccess
                                         ? std::to_string(state)
                                         : "unknown (Windows error " + Code(error) + ")";
      ReportLog(engine, "An Vellmora driver alias from another installation was preserved: " +
                            alias + " | image=" + ToUtf8(image.resolved) +
                            " | selected_root=" + ToUtf8(install_dir) + " | state=" + state_text +
                            " | continue=" + (go_on ? "yes" : "no") + ".");
      return drivers_clean && go_on;
    }
    case ServiceOwnership::kOwned:
      break;
  }

  // The query-only handle is dropped and the alias reopened with delete and stop rights. Its image
  // is checked again on the new handle, so an ImagePath changed between the two opens is never
  // deleted.
  service.Close();
  error = OpenServiceW(manager, name,
                       kServiceDelete | kServiceStop | kServiceQueryStatus | kServiceQueryConfig,
                       &service);
  if (error == kErrorServiceDoesNotExist) return drivers_clean;
  if (error != kErrorSuccess) {
    ReportLog(engine, "Could not reopen owned Vellmora driver alias " + alias +
                          " for removal (Windows error " + Code(error) + ").");
    return false;
  }
  if (ServiceImageOwnership(service, install_dir, &image) != ServiceOwnership::kOwned) {
    ReportLog(engine, "The ImagePath of Vellmora driver alias " + alias +
                          " changed during inspection; it was preserved.");
    return false;
  }
  std::uint32_t state = 0;
  // The state is read on the new handle before drivers_clean is looked at, so a failed query
  // returns false whatever came in.
  if (!QueryServiceState(service, &state)) return false;
  // A problem with the other alias leaves this one as it is.
  if (!drivers_clean) return false;
  // Only reached when every earlier alias was clean. The result is then whatever stopping and
  // deleting this one gives.
  return StopAndDeleteAlias(service);
}

}  // namespace

// When OriginalDriverStartType is missing, recorded is false, so restart is false. When
// OriginalDriverWasRunning is missing, the restart follows the start type: an auto-start restarts,
// any other type does not. A recorded disabled start type never restarts.
RecordedDriverMode ReadRecordedDriverMode() {
  RecordedDriverMode mode;
  std::uint32_t start_type = 0;
  mode.recorded = ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey,
                                    L"OriginalDriverStartType", &start_type);
  if (mode.recorded) mode.start_type = start_type;
  std::uint32_t was_running = 0;
  const bool running_read = ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey,
                                              L"OriginalDriverWasRunning", &was_running);
  mode.restart = mode.recorded && mode.start_type != kServiceDisabled &&
                 (running_read ? was_running != 0 : mode.start_type == kServiceAutoStart);
  return mode;
}

// A failed connection to the manager returns false and writes nothing to the log. The own alias is
// handled first and the older one second, and the first one's result is handed on to the second.
bool RemoveDriverAliasesForUninstall(InstallerEngine& engine, const Path& install_dir) {
  ServiceHandle manager;
  if (OpenSCManagerW(kScManagerConnect, &manager) != kErrorSuccess) return false;
  bool drivers_clean = true;
  for (const wchar_t* alias : {kOwnDriverAlias, kOlderDriverAlias}) {
    drivers_clean = RemoveAlias(engine, manager, alias, install_dir, drivers_clean);
  }
  return drivers_clean;
}

// Leans toward true. A failed connection, an open failure other than not-found, and any owned or
// unverifiable image all report an alias to look at. The result is false only when each alias is
// absent or proven foreign.
bool DriverAliasToRemove(const Path& install_dir) {
  ServiceHandle manager;
  if (OpenSCManagerW(kScManagerConnect, &manager) != kErrorSuccess) return true;
  for (const wchar_t* alias : {kOwnDriverAlias, kOlderDriverAlias}) {
    ServiceHandle service;
    const Win32Error error =
        OpenServiceW(manager, alias, kServiceQueryConfig | kServiceQueryStatus, &service);
    if (error == kErrorServiceDoesNotExist) continue;
    ServiceImage image;
    if (error != kErrorSuccess ||
        ServiceImageOwnership(service, install_dir, &image) != ServiceOwnership::kForeign) {
      return true;
    }
  }
  return false;
}

bool RestoreSideBySideDriver(InstallerEngine& engine, const RecordedDriverMode& mode,
                             bool* drivers_clean) {
  // Without a recorded start type there is no mode to give back and nothing to restart.
  if (!mode.recorded) return false;
  const std::string driver = ToUtf8(kSideBySideDriver);
  // While a product alias remains, the driver's start type is left untouched. A restart that was
  // due is still reported as pending.
  if (!*drivers_clean) {
    ReportLog(engine, driver + " was kept in demand-start mode because PellucadorDrv_vlm is still "
                               "present.");
    return mode.restart;
  }
  ServiceHandle manager;
  ServiceHandle service;
  // error carries through both opens, so the checks below see whichever open failed first. A
  // manager that cannot be opened falls into the generic reopen failure.
  Win32Error error = OpenSCManagerW(kScManagerConnect, &manager);
  if (error == kErrorSuccess) {
    error = OpenServiceW(manager, kSideBySideDriver,
                         kServiceChangeConfig | kServiceQueryStatus | kServiceStart, &service);
  }
  if (error == kErrorServiceDoesNotExist) {
    // The other edition was removed meanwhile: there is no start mode left to give back, and an
    // uninstall that waited for one could never finish.
    ReportLog(engine, driver + " is no longer installed; its recorded start mode was not needed.");
    return false;
  }
  if (error != kErrorSuccess) {
    ReportLog(engine, "Could not reopen " + driver + " to restore its start mode.");
    *drivers_clean = false;
    return mode.restart;
  }
  // A failed change of start type leaves drivers_clean false for the caller, as a failed reopen
  // does.
  if (ChangeServiceStartType(service, mode.start_type) != kErrorSuccess) {
    ReportLog(engine, "Could not restore the original " + driver + " start mode.");
    *drivers_clean = false;
    return mode.restart;
  }
  // The start type is restored, and without a restart to do nothing is left pending.
  if (!mode.restart) return false;
  error = StartServiceW(service);
  // A driver that is already running counts like a fresh start. Either way it must report running
  // within kServiceWaitMs, or the restart is returned as still pending.
  if ((error == kErrorSuccess || error == kErrorServiceAlreadyRunning) &&
      WaitForServiceState(service, kServiceRunning, kServiceWaitMs)) {
    return false;
  }
  ReportLog(engine, driver + " was restored but could not be restarted immediately.");
  return true;
}

}  // namespace vellmora
