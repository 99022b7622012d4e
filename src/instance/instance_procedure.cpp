// InstallerEngine::InstallPie64V2: installs, replaces or repairs the Pie64 instance.
//
// The package holds a finished instance. It is downloaded (or taken over from the pipeline),
// validated, extracted and checked inside the operation's staging directory before anything else
// on the machine changes. Only then is the machine lock taken, the user's instance moved aside
// into a recovery root and the new one placed as one root. From that moment every failure puts
// the previous instance back before the operation ends: the finish can then say whether the
// user's data is in place, and no second operation (an uninstall, say) can start while the data
// still sits in its recovery root. On success the previous instance stays in its recovery root
// for manual recovery and the product key records where, before the lock is given up.
//
// A registered or complete instance started from the wizard (no package given) is only repaired.

#include <initializer_list>
#include <string>
#include <vector>

#include "base/file_helpers.h"
#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/machine_operation_lock.h"
#include "base/package_locations.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "instance/direct_start_steps.h"
#include "instance/disk_image_checks.h"
#include "instance/instance_registration.h"
#include "instance/verified_copy.h"
#include "package/archive_tool.h"
#include "package/package_manifest.h"
#include "package/package_origin.h"
#include "package/package_validation.h"
#include "placement/access_control.h"
#include "placement/interrupted_operation.h"
#include "placement/operation_guards.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_copies.h"
#include "placement/recovery_journal.h"
#include "placement/staging_directory.h"
#include "platform/files.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr const char* kBusy = "Another Vellmora operation is in progress.";
constexpr const wchar_t* kExtractionDirName = L"InstancePackage";
constexpr const wchar_t* kPackageManifest = L"package-manifest.json";
constexpr const wchar_t* kInstalledManifest = L"installed-instance-package-manifest.json";
constexpr const wchar_t* kRootDisk = L"Root.vhd";

// What the package's instance folder must hold, each a regular file.
constexpr const wchar_t* kInstanceFiles[] = {L"Data.vhdx", L"Root.vhd", L"fastboot.vdi",
                                             L"Android.kolv.in", L"Pie64.kolv.template"};

// Where the progress bar stands, as fractions of the operation's band.
struct ProgressPlan {
  float extract_start;
  float extract_end;
  float registration;
};
constexpr float kDownloadStart = 0.02f;
constexpr float kDownloadEnd = 0.78f;
constexpr float kPrefetchedStaged = 0.04f;
constexpr ProgressPlan kAfterOwnDownload = {0.80f, 0.93f, 0.93f};
constexpr ProgressPlan kAfterPrefetch = {kPrefetchedStaged, 0.78f, 0.78f};

bool ProductProcessRunning(const InstallerEngine& engine, const ProcessNames& names) {
  return NamedProcessRunningInProduct(engine.paths.InstallDir(), engine.paths.DataDir(), names,
                                      platform::GetCurrentProcessId());
}

// What starting the player directly needs, the last step of both paths.
bool PrepareDirectStartup(InstallerEngine& engine) {
  using S = DirectStartSteps;
  return RunDirectStartSteps(
      engine, {&S::verify_player_theme, &S::prepare_host_config, &S::ensure_com_registration,
               &S::remove_compatibility_launcher, &S::create_product_shortcuts});
}

bool AllDefinitionsDeclareTheDisks(const Path& directory,
                                   std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) {
    if (!CheckVmDiskEntries(JoinPath(directory, name))) return false;
  }
  return true;
}

bool HoldsContent(const Path& file) {
  platform::FileStatus status;
  return platform::GetFileStatus(file, &status) == platform::kErrorSuccess && status.size != 0;
}

// An instance already in place gets its registration and direct start repaired.
void RepairPie64(InstallerEngine& engine) {
  MachineOperationLock machine_lock;
  auto finish = [&](bool success, const char* message) {
    machine_lock.Release();
    ReportFinish(engine, success, message);
  };
  if (!machine_lock.Acquire(kMachineLockTimeoutMs)) return finish(false, kBusy);
  // Before the completion of an interrupted operation, which ends the product's processes by force.
  if (ProductProcessRunning(engine, ProductProcessNames())) {
    return finish(false, "Close Vellmora normally before repairing Pie64.");
  }
  if (std::string message; !RecoverInterruptedOperation(engine, &message)) {
    machine_lock.Release();
    return ReportFinish(engine, false, message);
  }
  StopProcessesUnder(engine, false);
  if (!SecureProgramDataRoot(engine)) {
    return finish(false, "The existing Pie64 ProgramData permissions could not be repaired.");
  }
  if (!RegisterPie64Instance(engine, false)) {
    return finish(false, "The existing Pie64 payload could not be registered.");
  }
  if (!PrepareDirectStartup(engine)) {
    return finish(false,
                  "Pie64 was registered, but direct Vellmora startup could not be prepared.");
  }
  finish(true, "Pie64 is registered and ready to start.");
}

// One run of the full installation. The members are declared so that, when an exception leaves
// Run, the preserved instance comes back first, then the lock goes, then the staging directory;
// every other exit does the same explicitly, in Fail or Succeed, before its one finish.
class Pie64Placement {
 public:
  Pie64Placement(InstallerEngine& engine, const Path& prefetched)
      : engine_(engine),
        prefetched_(prefetched),
        pie64_(engine, Path()),
        restore_guard_(pie64_, RestorePie64AfterInstanceFailure) {}

  void Run();

 private:
  Path Staged(const wchar_t* name) const { return JoinPath(staging_.path(), name); }
  Path Archive() const { return Staged(kInstancePackageFileName); }
  Path Tool() const { return Staged(kArchiveToolFileName); }
  Path Extracted() const { return Staged(kExtractionDirName); }
  Path Manifest() const { return JoinPath(Extracted(), kPackageManifest); }
  Path PackagedInstance() const { return JoinPath(Extracted(), L"payload\\Instances\\Pie64"); }
  Path Placed(const wchar_t* name) const { return JoinPath(Pie64Directory(engine_), name); }

  bool AcquirePackage();
  bool PackagedInstanceComplete() const;
  bool MakeBaselineAndDefinitions(std::string* error);
  void Fail(std::string message);
  void Succeed();
  void End(bool success, const std::string& message);

  InstallerEngine& engine_;
  const Path prefetched_;
  StagingDirectoryGuard staging_;
  MachineOperationLock machine_lock_;
  // A journal this run keeps is handed over before the lock goes.
  JournalHandover journal_handover_;
  Pie64RestoreState pie64_;
  Pie64RestoreGuard restore_guard_;
};

void Pie64Placement::Run() {
  staging_.Adopt(CreateStagingDirectory(engine_));
  if (staging_.path().empty()) return Fail("Could not create the Pie64 staging directory.");
  if (!WriteArchiveToolFiles(engine_, staging_.path())) {
    return Fail("Could not prepare the embedded RAR tool.");
  }
  if (!AcquirePackage()) return;
  const ProgressPlan& plan = prefetched_.empty() ? kAfterOwnDownload : kAfterPrefetch;

  ReportStage(engine_, "Validating Pie64",
              "Checking the safe layout of the finished Vellmora instance...");
  if (!ValidateInstancePackage(engine_, Tool(), Archive(), Path())) {
    return Fail("The Pie64 archive is not a valid Vellmora v3 direct package.");
  }
  ReportStage(engine_, "Installing Pie64", "Extracting the finished personalized instance...");
  if (!RunArchiveTool(engine_, Tool(), L"x", Archive(), Extracted(), plan.extract_start,
                      plan.extract_end, "Extracting Pie64 instance")) {
    return Fail("The Pie64 package could not be extracted.");
  }
  if (!IsPlainDirectoryTree(Extracted())) {
    return Fail("The Pie64 payload contains an unsafe reparse point or unreadable entry.");
  }
  if (!ManifestMatches(Manifest(), "instance")) {
    return Fail("The Pie64 package-manifest.json is not schema 2.");
  }
  if (!PackagedInstanceComplete()) return Fail("The extracted Pie64 payload is incomplete.");
  const bool root_disk = InstanceManifestHasRootDisk(Manifest());
  if (root_disk && !AllDefinitionsDeclareTheDisks(PackagedInstance(),
                                                  {L"Android.kolv.in", L"Pie64.kolv.template"})) {
    return Fail("The writable Pie64 package has an invalid Root.vhd or fastboot disk type.");
  }
  std::string error;
  if (!SyncRootVhdUuid(PackagedInstance(), {L"Android.kolv.in", L"Pie64.kolv.template"}, true,
                       &error)) {
    return Fail("The Pie64 package has invalid disk identifiers: " + error);
  }
  ReportLog(engine_,
            "[+] Root.vhd UUID matches the staged Pie64 media registry and attached image.");

  if (!machine_lock_.Acquire(kMachineLockTimeoutMs)) return Fail(kBusy);
  // Before the completion of an interrupted operation, which ends the product's processes by force.
  if (ProductProcessRunning(engine_, InstanceProcessNames())) {
    return Fail("Close Vellmora normally before installing Pie64.");
  }
  if (std::string message; !RecoverInterruptedOperation(engine_, &message)) return Fail(message);
  if (!BeginJournal("pie64")) {
    return Fail("The Pie64 installation could not be recorded for recovery.");
  }
  Path recovery;
  const bool preserved = PreserveExistingPie64(engine_, &recovery);
  // A preservation that fails after its move may leave the data in the recovery root: Fail then
  // tries the restore again, or names the copy and keeps the journal for the next run.
  pie64_.recovery_path = recovery;
  pie64_.restored = recovery.empty();
  if (!preserved) {
    return Fail("The existing Pie64 data could not be preserved before replacement.");
  }

  StopProcessesUnder(engine_, true);
  if (!engine_.MoveStagedRoot(ParentPath(PackagedInstance()), L"Pie64", Pie64Directory(engine_),
                              true)) {
    return Fail("The direct Pie64 root could not be placed in the data directory.");
  }
  if (RemoveDirectoryTree(JoinPath(engine_.paths.DataDir(), L"Provisioning\\Android")) !=
      platform::kErrorSuccess) {
    ReportLog(engine_,
              "Warning: the obsolete first-boot provisioning directory could not be removed.");
  }
  if (!MakeBaselineAndDefinitions(&error)) {
    return Fail("A baseline personalizada do Pie64 não pôde ser criada: " + error +
                " Log: " + ToUtf8(InstallLog::Instance().CurrentPath()) + ".");
  }
  if (platform::CopyFileW(Manifest(), Placed(kInstalledManifest), false) !=
      platform::kErrorSuccess) {
    if (root_disk) return Fail("The writable Pie64 root manifest could not be retained.");
    ReportLog(engine_, "Warning: the installed instance manifest could not be retained.");
  }
  if (root_disk && !MakeRootDiskWritable(Placed(kRootDisk))) {
    return Fail("The writable Pie64 root image could not be prepared.");
  }
  if (!SecureProgramDataRoot(engine_)) {
    return Fail("The Pie64 ProgramData permissions could not be prepared for registration.");
  }

  engine_.SetProgress(plan.registration);
  ReportStage(engine_, "Registering Pie64", "Generating host identifiers and VM settings...");
  if (!RegisterPie64Instance(engine_, true)) {
    return Fail("Pie64 was extracted, but its host configuration could not be generated.");
  }
  if (!SyncRootVhdUuid(
          Pie64Directory(engine_),
          {L"Pie64.kolv", L"Pie64.kolv-prev", L"Android.kolv.in", L"Pie64.kolv.template"}, false,
          &error)) {
    return Fail("Pie64 was configured with mismatched disk identifiers: " + error);
  }
  if (root_disk &&
      !AllDefinitionsDeclareTheDisks(Pie64Directory(engine_),
                                     {L"Pie64.kolv", L"Pie64.kolv-prev", L"Android.kolv.in"})) {
    return Fail("The generated Pie64 host configuration did not keep Root.vhd writable.");
  }
  if (!HoldsContent(Placed(kRootDisk))) {
    return Fail("Pie64 was configured, but Root.vhd is empty or unreadable.");
  }
  if (!SecureProgramDataRoot(engine_)) {
    return Fail("Pie64 was installed, but its ProgramData permissions could not be secured.");
  }
  if (!PrepareDirectStartup(engine_)) {
    return Fail("Pie64 was installed, but direct Vellmora startup could not be prepared.");
  }
  Succeed();
}

// The package in the staging directory, downloaded here or taken over.
bool Pie64Placement::AcquirePackage() {
  if (prefetched_.empty()) {
    ReportStage(engine_, "Downloading Pie64", "Reading the size reported by the server...");
    LogUnpinnedPackages(engine_);
    if (!engine_.DownloadFile(kInstancePackageUrl, Archive(), kDownloadStart, kDownloadEnd,
                              kInstancePackageLabel)) {
      Fail("Pie64 package download failed.");
      return false;
    }
    std::string failure;
    if (!ProvePackageOrigin(engine_, engine_.package_digests.instance, Archive(),
                            kInstancePackageLabel, &failure)) {
      Fail(failure);
      return false;
    }
    return true;
  }
  // The pipeline's package becomes this operation's own, so that removing the staging directory
  // takes it along whatever happens. The pipeline proved its origin in its own private staging
  // directory, which nobody else can write.
  if (!StagePackageFile(prefetched_, Archive())) {
    Fail("Could not stage the prefetched Pie64 package.");
    return false;
  }
  engine_.SetProgress(kPrefetchedStaged);
  ReportLog(engine_, "[+] Using the Pie64 package downloaded in step 1.");
  return true;
}

bool Pie64Placement::PackagedInstanceComplete() const {
  for (const wchar_t* name : kInstanceFiles) {
    if (!IsPlainFile(JoinPath(PackagedInstance(), name))) return false;
  }
  return true;
}

// The reset baseline and the working definitions, all from the placed root.
bool Pie64Placement::MakeBaselineAndDefinitions(std::string* error) {
  struct Copy {
    const wchar_t* source;
    const wchar_t* destination;
    const char* label;
  };
  constexpr Copy kCopies[] = {
      {L"Data.vhdx", L"Data_orig.vhdx", "Data_orig.vhdx"},
      {L"Pie64.kolv.template", L"Pie64.kolv", "Pie64.kolv"},
      {L"Pie64.kolv.template", L"Pie64.kolv-prev", "Pie64.kolv-prev"},
  };
  for (const Copy& copy : kCopies) {
    if (!CopyFileVerified(engine_, error, Placed(copy.source), Placed(copy.destination),
                          copy.label)) {
      return false;
    }
  }
  return true;
}

void Pie64Placement::Fail(std::string message) {
  if (!pie64_.restored) {
    RestorePie64AfterInstanceFailure(pie64_);
    if (!pie64_.restored) {
      message += " Pie64 recovery is retained at " + ToUtf8(pie64_.recovery_path) + ".";
    }
  }
  restore_guard_.Disarm();
  if (pie64_.restored) EndJournal();
  staging_.RemoveNow();
  End(false, message);
}

void Pie64Placement::Succeed() {
  pie64_.restored = true;
  restore_guard_.Disarm();
  JournalState(kJournalCommitted);
  if (!pie64_.recovery_path.empty()) {
    RecordRecoveryCopy(kPreviousPie64Value, pie64_.recovery_path);
    ReportLog(engine_, "[+] Previous Pie64 data was retained for manual recovery at " +
                           ToUtf8(pie64_.recovery_path) + ".");
  }
  EndJournal();
  staging_.RemoveNow();
  // Every copy of earlier data this and earlier runs left, so that none is named only once in
  // an old log.
  NameKeptRecoveryCopies(engine_);
  ReportLog(engine_,
            "[+] The finished personalized Pie64 image and its reset baseline were installed.");
  End(true, "Vellmora v3 Engine and Pie64 are ready to start.");
}

// The lock goes last: whoever takes it next finds the user's data back in place or recorded.
void Pie64Placement::End(bool success, const std::string& message) {
  HandOverJournal();
  machine_lock_.Release();
  ReportFinish(engine_, success, message);
}

}  // namespace

void InstallerEngine::InstallPie64V2(const std::wstring& package_path) {
  if (!paths.IsValid()) {
    return ReportFinish(*this, false, "Windows did not provide safe absolute installation paths.");
  }
  if (!probes.engine_installed(*this)) {
    return ReportFinish(*this, false, "Install the Vellmora v3 Engine before Pie64.");
  }
  if (package_path.empty() && (probes.pie64_registered(*this) || IsPie64InstanceComplete(*this))) {
    return RepairPie64(*this);
  }
  Pie64Placement(*this, package_path).Run();
}

}  // namespace vellmora
