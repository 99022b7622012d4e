#include "app/install_pipeline.h"

#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/package_locations.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "engine/product_in_use.h"
#include "package/archive_tool.h"
#include "package/package_origin.h"
#include "package/package_source.h"
#include "package/package_validation.h"
#include "placement/interrupted_operation.h"
#include "placement/operation_guards.h"
#include "placement/recovery_copies.h"
#include "placement/staging_directory.h"
#include "platform/security.h"
#include "platform/volumes.h"
#include "windows/recorded_profiles.h"

namespace vellmora {
namespace {

constexpr float kEngineDownloadStart = 0.02f;
constexpr float kEngineDownloadEnd = 0.055f;
constexpr float kInstanceDownloadEnd = 0.65f;
constexpr float kEngineVerified = 0.66f;
constexpr float kBothVerified = 0.67f;
constexpr float kEngineStepEnd = 0.84f;

constexpr const char* kEngineStepFallback = "The Vellmora Engine installation failed.";
constexpr const char* kInstanceStepFallback = "The Pie64 instance installation failed.";
constexpr const char* kReadyFallback = "Vellmora v3 Engine and Pie64 are ready to start.";

// The archive tool's three resources, in the order they are written.
constexpr struct {
  int resource;
  const wchar_t* name;
} kArchiveToolFiles[] = {{kArchiveToolResource, kArchiveToolFileName},
                         {kArchiveLibraryResource, kArchiveLibraryFileName},
                         {kArchiveLicenceResource, kArchiveLicenceFileName}};

constexpr const char* kMachineBusyText =
    "Another Vellmora installation or driver operation is in progress.";

// What the stage line calls a package while it is fetched: downloaded, or copied from a folder.
struct PackageStage {
  const char* downloading;
  const char* copying;
};
constexpr PackageStage kEnginePackageStage = {"Downloading the Vellmora Engine",
                                              "Copying the Vellmora Engine"};
constexpr PackageStage kInstancePackageStage = {"Downloading the Pie64 instance",
                                                "Copying the Pie64 instance"};

void ReportFetchStage(InstallerEngine& engine, const PackageSource& source,
                      const PackageStage& stage, int number) {
  const std::string package = "Package " + std::to_string(number) + " of 2 - ";
  if (source.kind == PackageSource::Kind::kFolder) {
    ReportStage(engine, stage.copying, package + "copying it from the package folder...");
    return;
  }
  ReportStage(engine, stage.downloading, package + "reading the size reported by the server...");
}

}  // namespace

bool RunsElevated() {
  bool elevated = false;
  return platform::GetTokenElevation(&elevated) == platform::kErrorSuccess && elevated;
}

std::string InnerStepFailureMessage(const InstallerSnapshot& after, const std::string& fallback) {
  if (!after.last_succeeded && !after.stage_detail.empty()) return after.stage_detail;
  return fallback;
}

InstallerEngine::InstallEnd InstallerEngine::InstallAll() {
  // Declared in this order so that, on any exit, the lock goes first, then the staging directory
  // with both packages, and chained mode is cleared last.
  ChainedStepsGuard unchain(*this);
  StagingDirectoryGuard staging;
  MachineOperationLock machine_lock;

  // Every finish of the pipeline: nothing it made outlives the operation it ends.
  auto finish = [&](bool success, const std::string& message) {
    staging.RemoveNow();
    SetChained(false);
    machine_lock.Release();
    ReportFinish(*this, success, message);
  };

  if (paths.WithoutUser()) {
    finish(false, kNobodySignedInText);
    return InstallEnd::kFinished;
  }
  if (!paths.IsValid()) {
    finish(false, "Windows did not provide safe absolute installation paths.");
    return InstallEnd::kFinished;
  }
  if (!RunsElevated()) {
    finish(false, kNotElevatedText);
    return InstallEnd::kFinished;
  }
  // Tried, not held: the downloads take minutes, and another operation must not wait for them.
  // A machine that is busy now is told before anything is fetched.
  if (!machine_lock.Acquire(0)) {
    finish(false, kMachineBusyText);
    return InstallEnd::kMachineBusy;
  }
  machine_lock.Release();
  std::uint64_t available = 0;
  if (platform::GetDiskFreeSpaceExW(RootOf(paths.install_base), &available) !=
          platform::kErrorSuccess ||
      available < kRequiredFreeBytes) {
    finish(false,
           "At least 20 GiB of free disk space is required for the personalized Vellmora "
           "installation.");
    return InstallEnd::kFinished;
  }
  ReportLog(*this, "[+] Preflight passed: " + std::to_string(available >> 30) +
                       " GiB of temporary disk space is available.");

  staging.Adopt(CreateStagingDirectory(*this));
  if (staging.path().empty()) {
    finish(false, "Could not create the full-installation staging directory.");
    return InstallEnd::kFinished;
  }
  for (const auto& file : kArchiveToolFiles) {
    if (!WriteResourceToFile(*this, file.resource, JoinPath(staging.path(), file.name))) {
      finish(false, "Could not prepare the archive tool for the complete installation.");
      return InstallEnd::kFinished;
    }
  }
  const Path tool = JoinPath(staging.path(), kArchiveToolFileName);
  const Path engine_package = JoinPath(staging.path(), kEnginePackageFileName);
  const Path instance_package = JoinPath(staging.path(), kInstancePackageFileName);

  ReportLog(*this, "[*] Step 1/4: downloading both installation packages before changing Windows.");
  const PackageSource source = ParsePackageSource(package_source);
  LogPackageSource(*this, source);
  LogUnpinnedPackages(*this);
  // Each package proves it is the release's as soon as it is staged, before anything reads it
  // and before the next one is fetched.
  std::string origin_failure;
  ReportFetchStage(*this, source, kEnginePackageStage, 1);
  if (!FetchPackage(*this, source, kEnginePackageUrl, engine_package, kEngineDownloadStart,
                    kEngineDownloadEnd, kEnginePackageLabel)) {
    finish(false, "Vellmora Engine download failed.");
    return InstallEnd::kFinished;
  }
  if (!ProvePackageOrigin(*this, package_digests.engine, engine_package, kEnginePackageLabel,
                          &origin_failure)) {
    finish(false, origin_failure);
    return InstallEnd::kFinished;
  }
  ReportFetchStage(*this, source, kInstancePackageStage, 2);
  if (!FetchPackage(*this, source, kInstancePackageUrl, instance_package, kEngineDownloadEnd,
                    kInstanceDownloadEnd, kInstancePackageLabel)) {
    finish(false, "Pie64 instance download failed.");
    return InstallEnd::kFinished;
  }
  if (!ProvePackageOrigin(*this, package_digests.instance, instance_package,
                          kInstancePackageLabel, &origin_failure)) {
    finish(false, origin_failure);
    return InstallEnd::kFinished;
  }

  ReportLog(*this, "[*] Step 2/4: validating manifests and safe schema 2 layouts.");
  ReportStage(*this, "Verifying the Vellmora Engine",
              "Reading the direct Engine package manifest and layout...");
  if (!ValidateEnginePackage(*this, tool, engine_package,
                             JoinPath(staging.path(), L"EnginePayloadValidation"))) {
    finish(false, "The Vellmora Engine package is not a valid v3 direct payload.");
    return InstallEnd::kFinished;
  }
  ReportLog(*this, "[+] Vellmora Engine schema 2 layout verified.");
  SetProgress(kEngineVerified);
  ReportStage(*this, "Verifying the Pie64 instance", "Reading the Pie64 archive structure...");
  if (!ValidateInstancePackage(*this, tool, instance_package,
                               JoinPath(staging.path(), L"InstancePayloadValidation"))) {
    finish(false, "The Pie64 archive is not a valid v3 direct payload.");
    return InstallEnd::kFinished;
  }
  SetProgress(kBothVerified);
  ReportLog(*this, "[+] Both packages were downloaded and verified before installation.");
  ReportLog(*this, "[+] Existing Pellucador and KTA App Player installations will remain untouched.");

  if (!machine_lock.Acquire(kMachineLockTimeoutMs)) {
    finish(false, kMachineBusyText);
    return InstallEnd::kMachineBusy;
  }
  // The Engine step's own checks, before the completion of an interrupted operation ends the
  // product's processes by force.
  if (std::string message = ProductInUseMessage(*this); !message.empty()) {
    finish(false, message);
    return InstallEnd::kFinished;
  }
  if (std::string message; !RecoverInterruptedOperation(*this, &message)) {
    finish(false, message);
    return InstallEnd::kFinished;
  }

  // Before any per-user part is written, so that an uninstall finds this user's even after an
  // installation that stopped half-way.
  if (!RecordUserProfile(*this)) {
    finish(false, "The user who gets Vellmora's per-user parts could not be recorded.");
    return InstallEnd::kFinished;
  }
  if (paths.local_system) {
    ReportLog(*this, "[*] Running as LocalSystem: the per-user parts go to the profile " +
                         ToUtf8(paths.user_profile) + " of the user signed in at the console (" +
                         ToUtf8(paths.user_sid) + ").");
  }
  ReportLog(*this, "[*] Step 3/4: installing and registering the Vellmora Engine in its isolated roots.");
  SetProgressRange(kBothVerified, kEngineStepEnd);
  SetChained(true);
  InstallBaseV2(engine_package);
  InstallerSnapshot after = TakeSnapshot();
  if (!after.last_succeeded || !probes.engine_installed(*this)) {
    finish(false, InnerStepFailureMessage(after, kEngineStepFallback));
    return InstallEnd::kFinished;
  }

  ReportLog(*this, "[*] Step 4/4: extracting and registering the Vellmora Pie64 instance.");
  SetProgressRange(kEngineStepEnd, 1.0f);
  InstallPie64V2(instance_package);
  after = TakeSnapshot();
  if (!after.last_succeeded || !probes.pie64_registered(*this)) {
    // The Engine step kept the previous data directory; the instance step that would have named
    // it with the other copies did not get that far.
    NameKeptRecoveryCopies(*this);
    finish(false, InnerStepFailureMessage(after, kInstanceStepFallback));
    return InstallEnd::kFinished;
  }
  finish(true, after.stage_detail.empty() ? kReadyFallback : after.stage_detail);
  return InstallEnd::kFinished;
}

}  // namespace vellmora
