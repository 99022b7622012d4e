#include "placement/pie64_preservation.h"
#include "placement/recovery_journal.h"

#include "base/entry_identity.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/private_directory.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "placement/tree_operations.h"
#include "platform/files.h"
#include "platform/security.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kDataDisk = L"Data.vhdx";
constexpr const wchar_t* kPie64 = L"Pie64";

enum class EntryKind { kMissing, kRegularFile, kDirectory, kOther };

// The kind of the entry itself (a link is kOther); *error is set only for a status that could
// not be read for another reason than "not found".
EntryKind KindOf(const Path& path, platform::Win32Error* error) {
  platform::FileStatus status;
  platform::Win32Error result = platform::GetFileStatus(path, &status);
  if (error) *error = platform::kErrorSuccess;
  if (result == platform::kErrorFileNotFound || result == platform::kErrorPathNotFound) {
    return EntryKind::kMissing;
  }
  if (result != platform::kErrorSuccess) {
    if (error) *error = result;
    return EntryKind::kOther;
  }
  if ((status.attributes & platform::kAttributeReparsePoint) != 0) return EntryKind::kOther;
  return (status.attributes & platform::kAttributeDirectory) != 0 ? EntryKind::kDirectory
                                                                  : EntryKind::kRegularFile;
}

bool IsRegularFile(const Path& path) { return KindOf(path, nullptr) == EntryKind::kRegularFile; }

std::string ErrorDetail(platform::Win32Error error) {
  return "(Windows error " + SignedErrorCode(error) + ": " + SystemErrorText(error) + ")";
}

// Recovery roots sit beside the data directory, where ordinary users may create folders: each is
// created exclusively (one that someone made first is never used) and private from the moment it
// exists, so that nobody can swap what it holds for a link before it is moved back.
platform::Win32Error CreateRecoveryRoot(const Path& root) {
  return platform::CreateDirectoryWithSecurityW(root, kPrivateDirectorySddl);
}

// A fresh GUID name beside the data directory, whose folder exists; empty when there is none.
Path UniqueSiblingName(const InstallerEngine& engine, const wchar_t* prefix) {
  const std::wstring id = NewGuidString(false);
  if (id.empty()) return {};
  if (CreateDirectoryWithParents(engine.paths.data_base) != platform::kErrorSuccess) return {};
  return JoinPath(engine.paths.data_base, prefix + id);
}

// A directory of a fresh GUID name beside the data directory; empty when no GUID or no directory
// could be made.
Path CreateUniqueSibling(const InstallerEngine& engine, const wchar_t* prefix) {
  const Path root = UniqueSiblingName(engine, prefix);
  if (root.empty() || CreateRecoveryRoot(root) != platform::kErrorSuccess) return {};
  return root;
}

// The preserved Pie64 directory, opened itself and proved through that handle to be a real folder
// (no link) that holds "Data.vhdx" as a regular file; the handle shares everything, so that the
// folder can still be renamed back while it is held. *identity is read now, before any rename:
// Wine loses a renamed folder's volume through the handle opened before.
bool OpenPreservedPie64(const Path& preserved, platform::UniqueHandle* held,
                        platform::FileIdentity* identity) {
  if (platform::CreateFileW(preserved, platform::kFileListDirectory | platform::kFileReadAttributes,
                            platform::kShareAll, platform::kOpenExisting,
                            platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                            held) != platform::kErrorSuccess) {
    return false;
  }
  platform::FileStatus status;
  if (platform::GetFileIdentityByHandle(held->Get(), identity) != platform::kErrorSuccess ||
      platform::GetFileStatusByHandle(held->Get(), &status) != platform::kErrorSuccess ||
      (status.attributes & platform::kAttributeReparsePoint) ||
      !(status.attributes & platform::kAttributeDirectory)) {
    return false;
  }
  platform::UniqueHandle disk;
  return platform::OpenEntryInDirectory(held->Get(), kDataDisk, platform::kFileReadAttributes,
                                        &disk) == platform::kErrorSuccess &&
         platform::GetFileStatusByHandle(disk.Get(), &status) == platform::kErrorSuccess &&
         (status.attributes &
          (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) == 0;
}

// Whether the entry at path is the one held, of the identity read when it was opened (held, no
// other entry can take that identity meanwhile).
bool IsHeldEntry(const Path& path, const platform::FileIdentity& kept) {
  platform::FileIdentity named;
  return ReadFileIdentity(path, &named) == platform::kErrorSuccess && kept == named;
}

// The Engine folder of the data directory, for the restore. The data directory itself must
// already be there: after an incomplete rollback its name belongs to the recovery tree the user
// was told to keep, and a bare one built here would take that name.
platform::Win32Error PrepareRestoreParent(const InstallerEngine& engine) {
  platform::Win32Error error = platform::kErrorSuccess;
  EntryKind data = KindOf(engine.paths.DataDir(), &error);
  if (error != platform::kErrorSuccess) return error;
  if (data == EntryKind::kMissing) return platform::kErrorPathNotFound;
  if (data != EntryKind::kDirectory) return platform::kErrorReparsePointEncountered;
  const Path engine_dir = JoinPath(engine.paths.DataDir(), L"Engine");
  EntryKind existing = KindOf(engine_dir, &error);
  if (error != platform::kErrorSuccess) return error;
  if (existing == EntryKind::kDirectory) return platform::kErrorSuccess;
  if (existing != EntryKind::kMissing) return platform::kErrorReparsePointEncountered;
  return platform::CreateDirectoryW(engine_dir);
}

bool RunRestoreWrapper(Pie64RestoreState& state, bool stop_processes, const char* success,
                       const char* failure) {
  if (state.restored) return true;
  if (stop_processes) StopProcessesUnder(state.engine, true);
  if (RestorePreservedPie64(state.engine, state.recovery_path)) {
    state.restored = true;
    ReportLog(state.engine, success);
    return true;
  }
  ReportLog(state.engine, failure + ToUtf8(state.recovery_path) + ".");
  return false;
}

}  // namespace

Path Pie64Directory(const InstallerEngine& engine) {
  return JoinPath(JoinPath(engine.paths.DataDir(), L"Engine"), kPie64);
}

bool PreserveExistingPie64(InstallerEngine& engine, Path* recovery_path) {
  recovery_path->clear();
  const Path pie64 = Pie64Directory(engine);
  const Path disk = JoinPath(pie64, kDataDisk);
  platform::Win32Error error = platform::kErrorSuccess;
  EntryKind disk_kind = KindOf(disk, &error);
  if (error != platform::kErrorSuccess) throw FileSystemError("status", disk, error);
  if (disk_kind == EntryKind::kMissing) return true;
  // A "Data.vhdx" that is a link or a directory is still the user's disk: it must not be
  // mistaken for an absent one and replaced with the rest of the old instance.
  if (disk_kind != EntryKind::kRegularFile || KindOf(pie64, nullptr) != EntryKind::kDirectory) {
    ReportLog(engine, "The existing Pie64 payload could not be preserved safely.");
    return false;
  }

  const Path root = UniqueSiblingName(engine, L"Vellmora.ostrevin-backup-");
  if (root.empty()) return false;
  // A process that dies after the rename leaves the data where only the journal knows it, and
  // the journal's identity of it is what lets the next run tell it from a tree planted there.
  // The journal names the root before it exists: one that dies right after making it leaves an
  // empty root that the next run removes, not one that nothing names.
  EntryIdentity moved;
  if (ReadEntryIdentity(pie64, &moved) != platform::kErrorSuccess ||
      !JournalPie64RecoveryRoot(root, moved)) {
    ReportLog(engine, "The existing Pie64 payload could not be preserved safely.");
    return false;
  }
  if (CreateRecoveryRoot(root) != platform::kErrorSuccess) return false;
  StopProcessesUnder(engine, true);

  const Path preserved = JoinPath(root, kPie64);
  int attempts = 0;
  if (!RenameRetried(pie64, preserved, &error, &attempts)) {
    platform::RemoveDirectoryW(root);  // only ever removes it while empty
    ReportLog(engine,
              "The existing Pie64 payload is in use or could not be moved to a safe recovery "
              "directory after " +
                  std::to_string(attempts) + " attempts " + ErrorDetail(error) + ".");
    return false;
  }
  *recovery_path = root;
  if (IsRegularFile(JoinPath(preserved, kDataDisk))) {
    ReportLog(engine, "[+] Existing Pie64 data was preserved before cleanup at " + ToUtf8(root) +
                          ".");
    return true;
  }

  if (CreateDirectoryWithParents(ParentPath(pie64)) == platform::kErrorSuccess &&
      platform::MoveFileExW(preserved, pie64, 0) == platform::kErrorSuccess) {
    recovery_path->clear();
    platform::RemoveDirectoryW(root);
  } else {
    ReportLog(engine, "Recovery notice: Pie64 data remains at " + ToUtf8(root) + ".");
  }
  ReportLog(engine, "The preserved Pie64 payload could not be verified after it was moved.");
  return false;
}

bool RestorePreservedPie64(InstallerEngine& engine, const Path& recovery_path) {
  if (recovery_path.empty()) return true;
  const Path pie64 = Pie64Directory(engine);
  const Path preserved = JoinPath(recovery_path, kPie64);
  platform::UniqueHandle held;
  platform::FileIdentity kept;
  if (!OpenPreservedPie64(preserved, &held, &kept)) {
    ReportLog(engine, "Pie64 recovery source is missing or unreadable: " + ToUtf8(preserved) +
                          ".");
    return false;
  }
  platform::Win32Error error = PrepareRestoreParent(engine);
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Pie64 recovery could not create its destination " + ErrorDetail(error) +
                          ".");
    return false;
  }
  EntryKind occupant = KindOf(pie64, &error);
  if (error != platform::kErrorSuccess) {
    ReportLog(engine, "Pie64 recovery could not inspect the destination " + ErrorDetail(error) +
                          ".");
    return false;
  }

  Path set_aside;
  if (occupant != EntryKind::kMissing) {
    const Path failed_root = CreateUniqueSibling(engine, L"Vellmora.failed-install-");
    if (failed_root.empty()) return false;
    set_aside = JoinPath(failed_root, kPie64);
    if (!RenameRetried(pie64, set_aside, &error, nullptr)) {
      platform::RemoveDirectoryW(failed_root);
      ReportLog(engine, "Pie64 recovery could not preserve the partial destination " +
                            ToUtf8(pie64) + " " + ErrorDetail(error) + ".");
      return false;
    }
    ReportLog(engine, "[+] Partial Pie64 installation was preserved at " + ToUtf8(failed_root) +
                          ".");
  }

  if (!RenameRetried(preserved, pie64, &error, nullptr)) {
    ReportLog(engine, "Pie64 recovery failed while restoring " + ToUtf8(preserved) + " " +
                          ErrorDetail(error) + ".");
    if (!set_aside.empty()) RenameRetried(set_aside, pie64, nullptr, nullptr);
    return false;
  }

  // What came back must be the folder proved above, not one swapped in at its name meanwhile.
  if (!IsHeldEntry(pie64, kept) || !IsRegularFile(JoinPath(pie64, kDataDisk))) {
    CreateRecoveryRoot(recovery_path);
    if (RenameRetried(pie64, preserved, nullptr, nullptr) && !set_aside.empty()) {
      RenameRetried(set_aside, pie64, nullptr, nullptr);
    }
    ReportLog(engine, "Pie64 recovery verification failed; recovery copies were preserved.");
    return false;
  }
  platform::RemoveDirectoryW(recovery_path);  // only ever removes it while empty
  ReportLog(engine, "[+] The preserved Pie64 data was restored to the repaired Vellmora "
                    "installation.");
  return true;
}

void RestorePie64AfterInstanceFailure(Pie64RestoreState& state) {
  RunRestoreWrapper(state, true,
                    "[+] Previous Pie64 data was restored after the instance transaction failed.",
                    "CRITICAL: Pie64 recovery failed. Do not delete: ");
}

void RestorePie64AfterEngineFailure(Pie64RestoreState& state) {
  RunRestoreWrapper(state, false,
                    "[+] Previous Pie64 data was restored after the Engine transaction failed.",
                    "CRITICAL: automatic Pie64 recovery failed. Recovery directory: ");
}

bool RestorePie64BeforeEngineCompletes(Pie64RestoreState& state) {
  if (state.restored) return true;
  // This restore ends the product's processes first. A player the user started while the Engine
  // was being prepared is theirs to close: the data waits in its recovery root, which the journal
  // names, and the next operation puts it back once the player is closed.
  if (NamedProcessRunningInProduct(state.engine.paths.InstallDir(), state.engine.paths.DataDir(),
                                   ProductProcessNames(), platform::GetCurrentProcessId())) {
    ReportLog(state.engine, "Recovery notice: Pie64 data remains at " +
                                ToUtf8(state.recovery_path) +
                                "; Vellmora runs, so the next Vellmora operation puts it back "
                                "once Vellmora is closed.");
    return false;
  }
  return RunRestoreWrapper(
      state, true, "[+] Previous Pie64 data was restored before completing the Engine operation.",
      "CRITICAL: automatic Pie64 recovery failed. Recovery directory: ");
}

void AppendPie64RecoveryNotice(Pie64RestoreState& state, std::string* message) {
  if (!RestorePie64BeforeEngineCompletes(state)) {
    *message += " Pie64 recovery is retained at " + ToUtf8(state.recovery_path) + ".";
  }
}

void FailEngineBeforeTransaction(EngineOperationEnd& end, std::string message) {
  AppendPie64RecoveryNotice(end.pie64, &message);
  if (end.pie64.restored) EndJournal();
  if (end.release) end.release();
  ReportFinish(end.engine, false, message);
}

}  // namespace vellmora
