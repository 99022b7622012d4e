/*
 * Runs the checks of the unattended installation one after another and changes nothing on the
 * machine. RunPreflight first checks the usage. It then applies the drive choice before
 * BeginOperation, because the engine is still idle at that point. Each check writes one marked
 * line through PreflightReport, which counts only the blocking lines. The finish states that
 * count. In the exit code, a rejected drive comes ahead of any other block.
 */
#include "app/preflight.h"

#include <cstdint>
#include <string>

#include "app/install_pipeline.h"
#include "base/build_info.h"
#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/package_locations.h"
#include "base/path_helpers.h"
#include "base/pending_restart.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "engine/hypervisor_detection.h"
#include "engine/product_in_use.h"
#include "instance/instance_registration.h"
#include "package/package_source.h"
#include "placement/interrupted_operation.h"
#include "platform/volumes.h"
#include "removal/foreign_edition.h"

namespace vellmora {
namespace {

// Title of the operation, used both for the bad-usage finish and for the full run.
constexpr const char* kTitle = "Preflight of the unattended installation";

// Counts what blocks while the lines go to the log and the visible log.
class PreflightReport {
 public:
  // Holds the engine by reference, so a report must not outlive the engine it writes to.
  explicit PreflightReport(InstallerEngine& engine) : engine_(engine) {}

  void Pass(const std::string& check, const std::string& text) { Line("[+] ", check, text); }
  // Only Block raises the count, so a Tell line never makes the preflight fail.
  void Block(const std::string& check, const std::string& text) {
    ++blocking_;
    Line("[-] ", check, text);
  }
  void Tell(const std::string& check, const std::string& text) { Line("[*] ", check, text); }
  int blocking() const { return blocking_; }

 private:
  // For example, "[-] ", "Free space" and "12 GiB free on D:\, 20 GiB required." become "[-] Free
  // space: 12 GiB free on D:\, 20 GiB required.".
  void Line(const char* mark, const std::string& check, const std::string& text) {
    ReportLog(engine_, mark + check + ": " + text);
  }

  InstallerEngine& engine_;
  int blocking_ = 0;
};

// The shift by 30 divides by 1073741824 and rounds down. So 21474836479 bytes reads "19 GiB",
// while the 20 GiB requirement reads "20 GiB".
std::string GiB(std::uint64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

void CheckAdministratorRights(PreflightReport& report) {
  // Here a missing elevation only adds a blocking line, and the remaining checks still run.
  if (RunsElevated()) return report.Pass("Administrator rights", "the installer runs elevated.");
  report.Block("Administrator rights",
               "the installer does not run elevated; start it as an administrator.");
}

// The drive rules of "--install-all", applied before the operation begins (a busy engine takes
// no destination); false when the drive is rejected.
bool SelectDrive(InstallerEngine& engine, const std::string& drive) {
  // An empty drive keeps the start-up destination and counts as accepted. SelectDestination is
  // called only for a named drive.
  return drive.empty() || engine.SelectDestination(drive);
}

void ReportDestination(InstallerEngine& engine, PreflightReport& report, const std::string& drive,
                       bool accepted) {
  // A rejected drive is counted here as a block, and RunPreflight also returns
  // kPreflightDriveRejected for it.
  if (!accepted) {
    return report.Block("Destination", drive +
                                           " is rejected for the installation (the DRIVE "
                                           "REJECTED line of the log says why).");
  }
  // The root of install_base names the destination actually in force, whether it came from the
  // argument or from start-up.
  report.Pass("Destination", ToUtf8(RootOf(engine.paths.install_base)) +
                                 (drive.empty() ? " (the drive detected at start-up)." : "."));
}

// A drive is one word; an empty "--package-source" names nothing.
bool UsageIsValid(const InstallerEngine& engine, const std::string& drive) {
  // Unquoted keeps any spaces inside quotes, so a quoted argument with a space or tab inside
  // reaches this loop and is refused.
  for (char c : drive) {
    if (c == ' ' || c == '\t') return false;
  }
  // An absent source passes. A given source must hold more than whitespace, so --package-source "
  // " is bad usage.
  return !engine.package_source || !TrimWhitespace(*engine.package_source).empty();
}

void CheckFreeSpace(InstallerEngine& engine, PreflightReport& report, bool drive_accepted) {
  // This is only a Tell: the rejected drive has already been counted once by ReportDestination.
  if (!drive_accepted) return report.Tell("Free space", "not checked on a rejected drive.");
  if (!engine.paths.IsValid()) {
    return report.Block("Free space", "Windows did not provide safe absolute installation paths.");
  }
  const Path root = RootOf(engine.paths.install_base);
  std::uint64_t available = 0;
  // A nonzero Win32 error means the query failed. In that case available stays meaningless, so the
  // check blocks rather than compare.
  if (platform::Win32Error error = platform::GetDiskFreeSpaceExW(root, &available)) {
    return report.Block("Free space", "the free space of " + ToUtf8(root) +
                                          " cannot be read (Windows error " +
                                          std::to_string(error) + ").");
  }
  const std::string text = GiB(available) + " free on " + ToUtf8(root) + ", " +
                           GiB(kRequiredFreeBytes) + " required.";
  // Only strictly less blocks, so exactly 21474836480 free bytes passes.
  if (available < kRequiredFreeBytes) return report.Block("Free space", text);
  report.Pass("Free space", text);
}

void CheckVirtualization(PreflightReport& report) {
  constexpr const char* kCheck = "Virtualization";
  switch (AssessVirtualizationBackend()) {
    case BackendReadiness::kReady:
      return report.Pass(kCheck, "the Windows Hypervisor Platform is ready.");
    case BackendReadiness::kPlatformMissing:
    // The installation can switch these two states on itself, so they are only told and never
    // counted.
    case BackendReadiness::kHypervisorOff:
      return report.Tell(kCheck,
                         "the installation switches the Windows Hypervisor Platform on; Windows "
                         "must restart before Vellmora starts.");
    // These two cases block, because the installation cannot change either of them.
    case BackendReadiness::kOtherHypervisor:
      return report.Block(kCheck, "a non-Microsoft hypervisor (\"" + HypervisorVendor() +
                                      "\") is active; Vellmora requires the Windows Hypervisor "
                                      "Platform.");
    case BackendReadiness::kFirmwareOff:
      return report.Block(kCheck,
                          "hardware virtualization is disabled in UEFI/BIOS; enable Intel VT-x or "
                          "AMD SVM.");
  }
}

void CheckProductInUse(InstallerEngine& engine, PreflightReport& report) {
  // A nonempty message means some program runs from the installation, and the message itself
  // becomes the blocking line.
  if (std::string message = ProductInUseMessage(engine); !message.empty()) {
    return report.Block("Vellmora in use", message);
  }
  report.Pass("Vellmora in use", "no Vellmora program runs from the installation.");
}

void CheckSideBySidePlayer(InstallerEngine& engine, PreflightReport& report) {
  if (SideBySidePlayerRunning(engine.paths.program_files)) {
    return report.Block("Side-by-side player",
                        "Close the original Pellucador before installing Vellmora.");
  }
  report.Pass("Side-by-side player", "the original Pellucador does not run.");
}

// Taken and given back at once: an installer that holds it keeps it.
void CheckMachineLock(PreflightReport& report) {
  // Acquire is called with 0, and the lock is released straight after success, so the preflight
  // itself never keeps another installation out.
  MachineOperationLock lock;
  if (!lock.Acquire(0)) {
    return report.Block("Machine lock",
                        "another Vellmora installation or driver operation is in progress.");
  }
  lock.Release();
  report.Pass("Machine lock", "no other Vellmora operation runs.");
}

// A restart asked for in an earlier boot has happened since.
void CheckPendingRestart(PreflightReport& report) {
  if (RestartPending()) {
    return report.Block("Pending restart",
                        "an earlier Vellmora operation asked for a restart (RebootRequired); "
                        "restart Windows first.");
  }
  report.Pass("Pending restart", "none recorded.");
}

void CheckInterruptedOperation(PreflightReport& report) {
  using Kind = InterruptedOperationOutlook::Kind;
  // Only the outlook is read, so a journal that the installation would complete is left untouched.
  const InterruptedOperationOutlook outlook = LookAtInterruptedOperation();
  switch (outlook.kind) {
    case Kind::kNone:
      return report.Pass("Interrupted operation", "none.");
    case Kind::kRefuses:
      return report.Block("Interrupted operation", outlook.text);
    case Kind::kBusy:
      // A running installation is no interrupted one.
      return report.Block("Operation in progress", outlook.text);
    // The installation would finish this operation itself, so it is reported without blocking.
    case Kind::kCompletes:
      return report.Tell("Interrupted operation", outlook.text);
  }
}

void CheckPackages(InstallerEngine& engine, PreflightReport& report) {
  const PackageSource source = ParsePackageSource(engine.package_source);
  // The same probe runs for both packages. A failing one blocks, and the loop moves on so the
  // other package is still reported.
  for (const auto& [url, label] : {std::pair{kEnginePackageUrl, "Engine package"},
                                   std::pair{kInstancePackageUrl, "Pie64 package"}}) {
    std::wstring where = url;
    // A folder source joins its location with a backslash and an https source with a slash,
    // followed by the published name. Any other kind shows the built-in URL. For example, folder
    // E:\pkgs gives E:\pkgs\<published name>.
    if (source.kind == PackageSource::Kind::kFolder || source.kind == PackageSource::Kind::kHttpsUrl) {
      where = source.location + (source.kind == PackageSource::Kind::kFolder ? L"\\" : L"/") +
              PublishedName(url);
    }
    std::uint64_t size = 0;
    std::string failure;
    // On failure the probe's own failure text is the line, and no pass line follows for that
    // package.
    if (!ProbePackage(source, url, &size, &failure)) {
      report.Block(label, failure);
      continue;
    }
    // A size of 0 from the probe is shown as "size unknown" and is not treated as an empty
    // package.
    report.Pass(label, (size > 0 ? std::to_string(size) + " bytes" : std::string("size unknown")) +
                           " at " + ToUtf8(where) + ".");
  }
}

void CheckPackageOrigin(InstallerEngine& engine, PreflightReport& report) {
  // Digests only decide between Pass and Tell: a build without them never blocks here.
  if (engine.package_digests.pinned()) {
    return report.Pass("Package origin",
                       "both packages must have this release's SHA-256; any other is refused "
                       "before it is read.");
  }
  report.Tell("Package origin",
              "this build carries no release package digests: any package that passes the "
              "listing and manifest checks is accepted.");
}

void ReportInstalledNow(InstallerEngine& engine, PreflightReport& report) {
  // release stays empty when the registry value is absent. A complete engine without a recorded
  // release then shows an empty name before "(complete)".
  std::wstring release;
  const bool recorded = ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                           L"PackageReleaseVersion", &release);
  const InstallerSnapshot view = engine.TakeSnapshot();
  std::string engine_text = "none";
  if (view.engine_installed) {
    engine_text = ToUtf8(release) + " (complete)";
  } else if (recorded || view.installation_traces) {
    engine_text = (recorded ? ToUtf8(release) : std::string("unknown release")) +
                  " (incomplete or not this release; the installation replaces it)";
  }
  std::string pie64_text = "none";
  if (view.pie64_installed) {
    pie64_text = std::string(kPackageRelease) + " (registered)";
  } else if (IsPie64InstanceComplete(engine)) {
    pie64_text = std::string(kPackageRelease) + " (in place, not registered)";
  }
  report.Tell("Installed now", "Engine " + engine_text + "; Pie64 " + pie64_text + ".");
}

}  // namespace

int RunPreflight(InstallerEngine& engine, const std::string& drive) {
  // Bad usage still begins an operation, so the usage has an operation to finish with.
  if (!UsageIsValid(engine, drive)) {
    engine.BeginOperation(kTitle);
    ReportFinish(engine, false, kPreflightUsage);
    return kPreflightBadUsage;
  }
  // Must stay before BeginOperation; calling SelectDrive afterwards would find the engine busy.
  const bool drive_accepted = SelectDrive(engine, drive);
  engine.BeginOperation(kTitle);
  PreflightReport report(engine);
  CheckAdministratorRights(report);
  ReportDestination(engine, report, drive, drive_accepted);
  CheckFreeSpace(engine, report, drive_accepted);
  CheckVirtualization(report);
  CheckProductInUse(engine, report);
  CheckSideBySidePlayer(engine, report);
  CheckMachineLock(report);
  CheckPendingRestart(report);
  CheckInterruptedOperation(report);
  CheckPackages(engine, report);
  CheckPackageOrigin(engine, report);
  ReportInstalledNow(engine, report);

  const int blocking = report.blocking();
  // For example, 2 blocking checks give "2 checks block the unattended installation; the lines
  // above say what.".
  ReportFinish(engine, blocking == 0,
               blocking == 0 ? "Nothing blocks the unattended installation."
                             : std::to_string(blocking) +
                                   (blocking == 1 ? " check blocks" : " checks block") +
                                   " the unattended installation; the lines above say what.");
  // Returns 15 even when other checks also blocked, so a rejected drive outranks
  // kPreflightBlocked.
  if (!drive_accepted) return kPreflightDriveRejected;
  return blocking == 0 ? kPreflightClear : kPreflightBlocked;
}

}  // namespace vellmora
