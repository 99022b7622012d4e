/*
 * Drives the three RootTransaction records through prepare, preserve, activate and commit. Each
 * stage is written to the recovery journal so that an interrupted run can be completed later. The
 * records' previous_preserved and new_activated flags say what a rollback must undo. committed_,
 * finished_ and backups_settled_ decide what the destructor still has to do. The free abort
 * functions combine the rollback or the backup notice with the Pie64 notice, the release of the
 * operation and its final report.
 */
#include "placement/engine_roots.h"

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "placement/recovery_copies.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// Appended to the user message by AbortEngineTransaction only when the rollback was incomplete.
constexpr const char* kIncompleteRollbackNotice =
    " Some Engine recovery roots could not be restored automatically; do not delete any "
    ".ostrevin-old directory.";

// Whether a backup may be deleted at the commit: only a tree that the Engine put there. A folder
// of the user's that happened to carry the install name was renamed aside like any old root and
// must survive the commit. *listed receives the audit's walk, which the removal then reuses.
bool BackupIsProducts(const RootTransaction& record, TreeListing* listed) {
  // A ProgramData backup is never counted as deletable, whatever it holds.
  if (record.name == kProgramDataRoot) return false;
  // A ProgramFiles backup must also carry Vellmora.exe as a plain file; a LocalAppData backup
  // needs only to be a plain directory tree.
  if (record.name == kProgramFilesRoot &&
      !IsPlainFile(JoinPath(record.backup_path, L"Vellmora.exe"))) {
    return false;
  }
  return IsPlainDirectoryTree(record.backup_path, listed);
}

}  // namespace

EngineRoots::EngineRoots(InstallerEngine& engine) : engine_(engine) {}

// After the commit the destructor only names backups that neither Commit nor ReportRetainedBackups
// dealt with. Before it, a finished or never-prepared transaction needs nothing. A renamed
// destination needs a full rollback, and otherwise only staging copies exist, which are removed.
EngineRoots::~EngineRoots() {
  if (committed_) {
    if (!backups_settled_) ReportRetainedBackups();
    return;
  }
  if (finished_ || records_.empty()) return;
  if (DestinationTouched()) {
    RollBack();
  } else {
    CleanupTemporaryRoots(records_, [this](const std::string& line) { Report(line); });
    finished_ = true;
  }
}

void EngineRoots::Report(const std::string& line) { ReportLog(engine_, line); }

bool EngineRoots::DestinationTouched() const {
  for (const auto& record : records_) {
    if (record.previous_preserved || record.new_activated) return true;
  }
  return false;
}

bool EngineRoots::Prepare(const Path& extraction_dir, std::string* message) {
  // The one id goes into all three records, tying them to a single transaction.
  const std::wstring id = NewGuidString(false);
  if (id.empty()) {
    *message = "Windows could not create an Engine transaction identifier.";
    return false;
  }
  const Path payload = JoinPath(extraction_dir, L"payload");
  records_ = {
      MakeRootTransaction(kProgramFilesRoot, JoinPath(payload, L"ProgramFiles\\Vellmora"),
                          engine_.paths.InstallDir(), id),
      MakeRootTransaction(kProgramDataRoot, JoinPath(payload, L"ProgramData\\Vellmora"),
                          engine_.paths.DataDir(), id),
      MakeRootTransaction(kLocalAppDataRoot, JoinPath(payload, L"LocalAppData\\DO-Rarari_vlm5"),
                          JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5"), id),
  };
  // The journal is written before any root is prepared, so recovery knows every name even if the
  // process dies partway. finished_ keeps the destructor from acting on records that were never
  // staged.
  if (!JournalRoots(records_, kJournalStarted)) {
    finished_ = true;
    *message = "The Engine transaction could not be recorded for recovery.";
    return false;
  }
  const RootReporter report = [this](const std::string& line) { Report(line); };
  for (auto& record : records_) {
    if (!PrepareRoot(record, report)) {
      // One failed root removes the staging copies of all three, including those already prepared.
      CleanupTemporaryRoots(records_, report);
      finished_ = true;
      *message = "An Engine root could not be prepared for transactional installation.";
      return false;
    }
  }
  return true;
}

void EngineRoots::DiscardPrepared() {
  CleanupTemporaryRoots(records_, [this](const std::string& line) { Report(line); });
  finished_ = true;
}

bool EngineRoots::PreserveAll(std::string* message, bool* restart) {
  for (auto& record : records_) {
    // Every destination is inspected before the journal moves to Preserving, so a failed
    // inspection leaves it in Started, where recovery treats what stands at each target as the
    // original.
    const Win32Error error = InspectDestination(record);
    if (error != platform::kErrorSuccess) {
      Report(FormatRootFailure(record, "inspect-destination", record.destination,
                               record.destination, error, 1));
      *message = "The Engine transaction could not inspect an existing destination.";
      *restart = false;
      return false;
    }
  }
  if (!JournalRoots(records_, kJournalPreserving)) {
    *message = "The Engine transaction could not be recorded for recovery.";
    *restart = false;
    return false;
  }
  for (auto& record : records_) {
    if (!record.destination_existed) continue;
    Win32Error error = platform::kErrorSuccess;
    int attempts = 0;
    // A preserve failure is taken to mean the root is in use, so a restart is always requested.
    if (!PreserveCurrentRoot(record, &error, &attempts)) {
      Report(FormatRootFailure(record, "preserve-current", record.destination,
                               record.backup_path, error, attempts));
      *message = "The current " + record.name +
                 " root is still in use. Restart Windows and retry the installation.";
      *restart = true;
      return false;
    }
    Report("[+] Preserved current Engine root [" + record.name + "] for rollback.");
  }
  // Preserved is journaled only after every existing destination was renamed.
  JournalState(kJournalPreserved);
  return true;
}

bool EngineRoots::ActivateAll(std::string* message, bool* restart) {
  for (auto& record : records_) {
    Win32Error error = platform::kErrorSuccess;
    int attempts = 0;
    if (!ActivateNewRoot(record, &error, &attempts)) {
      Report(FormatRootFailure(record, "activate-new", record.staging_path, record.destination,
                               error, attempts));
      *message = "The new " + record.name +
                 " root could not be activated; the previous installation was restored.";
      *restart = IsTransientFileError(error);
      return false;
    }
    Report("[+] Activated new Engine root [" + record.name + "].");
  }
  JournalState(kJournalActivated);
  return true;
}

void EngineRoots::ReportValidated() {
  Report("[+] All three Engine roots were activated as one rollback transaction.");
}

void EngineRoots::MarkCommitted() {
  // committed_ stops the destructor from rolling back, and the committed journal state makes a
  // later recovery finish the commit instead of undoing it.
  committed_ = true;
  finished_ = true;
  JournalState(kJournalCommitted);
}

void EngineRoots::Commit() {
  // Set first, so the destructor does not also report these backups if Commit is left part way.
  backups_settled_ = true;
  for (auto& record : records_) {
    if (!record.previous_preserved) continue;
    if (record.name == kProgramDataRoot) {
      // The ProgramData backup is stripped of its Runtime folder, registered as a recovery copy
      // and kept.
      if (!RemoveObsoleteRuntime(record.backup_path, L"Runtime")) {
        Report("Warning: obsolete compatibility Runtime remains in the recovery root " +
               ToUtf8(record.backup_path) + ".");
      }
      RecordRecoveryCopy(kPreviousDataDirectoryValue, record.backup_path);
      Report("[+] Previous ProgramData was retained for SharedFolder/InputMapper recovery at " +
             ToUtf8(record.backup_path) + ".");
      continue;
    }
    TreeListing listed;
    if (!BackupIsProducts(record, &listed)) {
      Report("Recovery notice: previous " + record.name + " remains at " +
             ToUtf8(record.backup_path) + ".");
      continue;
    }
    Win32Error error = platform::kErrorSuccess;
    // The listing from the BackupIsProducts audit is reused, so the deletion works on the tree
    // that was checked.
    if (!DeleteBackupRoot(record, &error, nullptr, &listed)) {
      Report("Warning: committed rollback root remains at " + ToUtf8(record.backup_path) +
             " (Windows error " + SignedErrorCode(error) + ").");
    }
  }
  CleanupTemporaryRoots(records_, [this](const std::string& line) { Report(line); });
}

bool EngineRoots::RollBack() {
  // Only a destination that was renamed needs its processes gone; while every root is still a
  // staging copy, a player the user started stays for the user to close.
  if (DestinationTouched()) StopProcessesUnder(engine_, true);
  const RootReporter report = [this](const std::string& line) { Report(line); };
  bool complete = RollbackRoots(records_, report);
  CleanupTemporaryRoots(records_, report);
  finished_ = true;
  return complete;
}

void EngineRoots::ReportRetainedBackups() {
  backups_settled_ = true;
  for (const auto& record : records_) {
    if (!record.previous_preserved) continue;
    Report("Recovery notice: previous " + record.name + " remains at " +
           ToUtf8(record.backup_path) + ".");
  }
}

// The pointer goes into records_ and becomes invalid if the records are replaced.
const RootTransaction* EngineRoots::Find(const std::string& name) const {
  for (const auto& record : records_) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

void AbortEngineTransaction(EngineTransactionContext& context, std::string message, bool restart) {
  InstallerEngine& engine = context.end.engine;
  // The rollback comes first so its outcome can shape the restart flag and the message. The
  // journal is ended only when the roots and Pie64 were both fully restored, and otherwise stays
  // for recovery. The operation is released before the failure is reported.
  bool complete = context.roots.RollBack();
  if (!complete) ReportLog(engine, "Rollback warning: the Engine roots were not fully restored.");
  if (!complete || restart) engine.MarkRestartRequired();
  if (!complete) message += kIncompleteRollbackNotice;
  AppendPie64RecoveryNotice(context.end.pie64, &message);
  if (complete && context.end.pie64.restored) EndJournal();
  if (context.end.release) context.end.release();
  ReportFinish(engine, false, message);
}

void FailCommittedEngine(EngineTransactionContext& context, std::string message) {
  InstallerEngine& engine = context.end.engine;
  AppendPie64RecoveryNotice(context.end.pie64, &message);
  // Nothing is rolled back after the commit; the kept backups are named so the user can find them.
  context.roots.ReportRetainedBackups();
  if (context.end.release) context.end.release();
  ReportFinish(engine, false, message);
}

}  // namespace vellmora
