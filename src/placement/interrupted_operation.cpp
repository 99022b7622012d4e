#include "placement/interrupted_operation.h"

#include <optional>
#include <vector>

#include "base/entry_identity.h"
#include "base/file_helpers.h"
#include "base/installation_probes.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/process_control.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "placement/abandoned_staging.h"
#include "placement/data_base.h"
#include "placement/engine_roots.h"
#include "placement/pie64_preservation.h"
#include "placement/recovery_copies.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr const char* kBusy = "Another Vellmora operation is in progress.";
constexpr const char* kNotice = "Recovery notice: ";
constexpr const char* kCloseFirst =
    "Close Vellmora normally so that the interrupted Vellmora installation can be completed.";

enum class Presence { kMissing, kPresent, kUnknown };

Presence PresenceOf(const Path& path) {
  platform::FileStatus status;
  const platform::Win32Error error = platform::GetFileStatus(path, &status);
  if (error == platform::kErrorSuccess) return Presence::kPresent;
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
    return Presence::kMissing;
  }
  return Presence::kUnknown;
}

// Every tree the journal names that exists; false (with the path) for one that cannot be read or
// is not a plain directory tree, before anything has moved.
bool AllTreesReadable(const RecoveryJournal& journal, Path* unreadable) {
  std::vector<Path> paths;
  for (const JournalRoot& root : journal.roots) {
    paths.insert(paths.end(), {root.target, root.staging, root.backup,
                               root.staging + kFailedSuffix});
  }
  if (!journal.pie64_recovery_root.empty()) paths.push_back(journal.pie64_recovery_root);
  for (const Path& path : paths) {
    const Presence presence = PresenceOf(path);
    if (presence == Presence::kMissing) continue;
    if (presence == Presence::kUnknown || !IsPlainDirectoryTree(path)) {
      *unreadable = path;
      return false;
    }
  }
  return true;
}

// Whether the entry at path is the one of the recorded identity; never for one not recorded.
bool ProvesToBe(const Path& path, const std::optional<EntryIdentity>& recorded) {
  EntryIdentity found;
  return recorded && ReadEntryIdentity(path, &found) == platform::kErrorSuccess &&
         found == *recorded;
}

// What stands at a root's backup name. Only a root that existed before the run had anything moved
// there, and only the tree of the identity recorded before the move is it: anything else was put
// there by someone else (the names sit in folders ordinary users may write) and is never moved
// into place.
enum class Backup { kNone, kMoved, kForeign };

Backup BackupOf(const JournalRoot& root) {
  if (PresenceOf(root.backup) == Presence::kMissing) return Backup::kNone;
  return root.destination_existed && ProvesToBe(root.backup, root.moved) ? Backup::kMoved
                                                                         : Backup::kForeign;
}

// A foreign backup the recovery cannot do without: that of a root that existed, before the
// commit, where the roll-back would have to put the previous tree back. Empty when there is none.
Path UnprovenBackup(const RecoveryJournal& journal) {
  if (journal.state == kJournalCommitted) return {};
  for (const JournalRoot& root : journal.roots) {
    if (root.destination_existed && BackupOf(root) == Backup::kForeign) return root.backup;
  }
  return {};
}

void AnnounceForeignBackups(InstallerEngine& engine, const RecoveryJournal& journal) {
  for (const JournalRoot& root : journal.roots) {
    if (BackupOf(root) != Backup::kForeign) continue;
    ReportLog(engine, kNotice + ToUtf8(root.backup) + " is not the previous " + root.name +
                          " this operation moved there; it is not put back and was left alone.");
  }
}

// The transaction records as the disk shows them now: what the journal's transaction itself put
// where. An activated tree is one at the target while the staging name is gone and nothing was
// rolled back yet (no ".failed" tree), over a backup or a target that did not exist before; and
// only once the journal says the renames at the targets began: before that, whatever stands at
// a target is the one that was there.
std::vector<RootTransaction> RecordsOnDisk(const RecoveryJournal& journal) {
  const bool targets_touched = journal.state != kJournalStarted;
  std::vector<RootTransaction> records;
  for (const JournalRoot& root : journal.roots) {
    RootTransaction record;
    record.name = root.name;
    record.destination = root.target;
    record.staging_path = root.staging;
    record.backup_path = root.backup;
    record.destination_existed = root.destination_existed;
    const bool target = PresenceOf(root.target) == Presence::kPresent;
    record.staging_owned = PresenceOf(root.staging) == Presence::kPresent;
    record.previous_preserved = targets_touched && BackupOf(root) == Backup::kMoved;
    record.failed_owned = PresenceOf(record.FailedPath()) == Presence::kPresent;
    record.new_activated = targets_touched && target && !record.staging_owned &&
                           !record.failed_owned &&
                           (record.previous_preserved || !root.destination_existed);
    records.push_back(std::move(record));
  }
  return records;
}

void AnnounceRollback(InstallerEngine& engine, const std::vector<RootTransaction>& records) {
  for (const RootTransaction& record : records) {
    if (record.new_activated) {
      ReportLog(engine, kNotice + std::string("the unfinished new ") + record.name + " at " +
                            ToUtf8(record.destination) + " is rolled back.");
    }
    if (record.previous_preserved) {
      ReportLog(engine, kNotice + std::string("the previous ") + record.name + " is put back from " +
                            ToUtf8(record.backup_path) + ".");
    }
    if (record.staging_owned) {
      ReportLog(engine, kNotice + std::string("the staged ") + record.name + " at " +
                            ToUtf8(record.staging_path) + " is removed.");
    }
    if (record.failed_owned) {
      ReportLog(engine, kNotice + std::string("the rolled-back ") + record.name + " at " +
                            ToUtf8(record.FailedPath()) + " is removed.");
    }
  }
}

bool AnyLeft(const std::vector<RootTransaction>& records) {
  for (const RootTransaction& record : records) {
    if (record.staging_owned || record.failed_owned) return true;
  }
  return false;
}

bool RollBackRoots(InstallerEngine& engine, std::vector<RootTransaction>& records) {
  AnnounceRollback(engine, records);
  const RootReporter report = [&](const std::string& line) { ReportLog(engine, line); };
  const bool complete = RollbackRoots(records, report);
  CleanupTemporaryRoots(records, report);
  return complete && !AnyLeft(records);
}

// The commit's own clean-up, as EngineRoots does it after its commit point.
bool FinishCommit(InstallerEngine& engine, const RecoveryJournal& journal,
                  std::vector<RootTransaction>& records) {
  for (const RootTransaction& record : records) {
    if (record.previous_preserved) {
      ReportLog(engine, kNotice + std::string("the committed ") + record.name +
                            " stays; its previous tree at " + ToUtf8(record.backup_path) +
                            " is handled as the commit does.");
    }
  }
  if (journal.operation == "engine") {
    EngineRoots roots(engine);
    roots.records() = records;
    roots.MarkCommitted();
    roots.Commit();
    records = roots.records();
  } else {
    // A committed instance root kept its previous tree already when it held data.
    CleanupTemporaryRoots(records, [&](const std::string& line) { ReportLog(engine, line); });
  }
  return !AnyLeft(records);
}

bool SettlePie64(InstallerEngine& engine, const RecoveryJournal& journal) {
  const Path& recovery_root = journal.pie64_recovery_root;
  if (recovery_root.empty() || PresenceOf(recovery_root) == Presence::kMissing) return true;
  const Path preserved = JoinPath(JoinPath(recovery_root, L"Pie64"), L"Data.vhdx");
  if (!IsPlainFile(preserved)) {
    // The process died before its rename: the recovery root is still the empty one it made.
    ReportLog(engine, kNotice + std::string("the empty Pie64 recovery root ") +
                          ToUtf8(recovery_root) + " is removed.");
    return platform::RemoveDirectoryW(recovery_root) == platform::kErrorSuccess;
  }
  if (!IsPlainFile(JoinPath(Pie64Directory(engine), L"Data.vhdx"))) {
    const Path moved = JoinPath(recovery_root, L"Pie64");
    if (!ProvesToBe(moved, journal.pie64_moved)) {
      ReportLog(engine, kNotice + ToUtf8(moved) + " is not the Pie64 data this operation moved "
                                                  "there; it is not put back and was left "
                                                  "alone.");
      return true;
    }
    ReportLog(engine, kNotice + std::string("the preserved Pie64 data is put back from ") +
                          ToUtf8(recovery_root) + ".");
    return RestorePreservedPie64(engine, recovery_root);
  }
  RecordRecoveryCopy(kPreviousPie64Value, recovery_root);
  ReportLog(engine, kNotice + std::string("previous Pie64 data remains at ") +
                        ToUtf8(recovery_root) + ".");
  return true;
}

std::string RecoveryRootsOf(const RecoveryJournal& journal) {
  std::string names;
  auto add = [&](const Path& path) {
    if (PresenceOf(path) == Presence::kMissing) return;
    names += (names.empty() ? "" : ", ") + ToUtf8(path);
  };
  for (const JournalRoot& root : journal.roots) {
    add(root.backup);
    add(root.staging + kFailedSuffix);
  }
  if (!journal.pie64_recovery_root.empty()) add(journal.pie64_recovery_root);
  return names.empty() ? "none" : names;
}

std::string Refusal(const RecoveryJournal& journal) {
  return "An interrupted Vellmora installation could not be repaired automatically; nothing was "
         "deleted. Do not delete these recovery roots: " +
         RecoveryRootsOf(journal) + ".";
}

// A journal whose owner runs is that of an operation in progress (an operation that ended hands
// its journal over): the machine is busy, nothing was interrupted.
std::string InProgress(const RecoveryJournal& journal) {
  return "another Vellmora operation (" + journal.operation + ", process " +
         std::to_string(journal.process_id) + ", state " + journal.state + ") is in progress";
}

// The operation journal's half of the recovery.
bool CompleteInterruptedOperation(InstallerEngine& engine, std::string* message, bool* busy) {
  RecoveryJournal journal;
  const JournalRead read = ReadJournal(&journal);
  if (read == JournalRead::kAbsent) return true;
  if (read == JournalRead::kUnreadable) {
    ReportLog(engine, "CRITICAL: the recovery journal of an interrupted operation could not be "
                      "read; it was kept.");
    *message = "An interrupted Vellmora installation left a recovery journal that could not be "
               "read; nothing was changed.";
    return false;
  }
  const std::string owner = "process " + std::to_string(journal.process_id);
  if (OwnerRunsElsewhere(journal)) {
    ReportLog(engine, kNotice + std::string("the journal of the ") + journal.operation +
                          " operation of " + owner + ", which still runs, was left alone.");
    *message = kBusy;
    *busy = true;
    return false;
  }
  const std::string found = kNotice + std::string("an interrupted ") + journal.operation +
                            " operation (transaction " + ToUtf8(journal.transaction_id) + ", " +
                            owner + ") was found in state " + journal.state;
  // The completion ends the product's processes by force; a running emulator is its user's to
  // close first, whichever operation found the journal.
  if (NamedProcessRunningInProduct(engine.paths.InstallDir(), engine.paths.DataDir(),
                                   ProductProcessNames(), platform::GetCurrentProcessId())) {
    ReportLog(engine, found + "; Vellmora runs, so it is completed once Vellmora is closed, and "
                              "the journal was kept.");
    *message = kCloseFirst;
    return false;
  }
  ReportLog(engine, found + "; it is completed now.");
  Path unreadable;
  if (!AllTreesReadable(journal, &unreadable)) {
    ReportLog(engine, "CRITICAL: the interrupted operation's tree " + ToUtf8(unreadable) +
                          " cannot be read safely; nothing was changed and the journal was kept.");
    *message = Refusal(journal);
    return false;
  }
  if (const Path foreign = UnprovenBackup(journal); !foreign.empty()) {
    ReportLog(engine, "CRITICAL: " + ToUtf8(foreign) + " is not the tree the interrupted "
                      "operation moved there; nothing was changed and the journal was kept.");
    *message = Refusal(journal);
    return false;
  }
  AnnounceForeignBackups(engine, journal);
  std::vector<RootTransaction> records = RecordsOnDisk(journal);
  StopProcessesUnder(engine, true);
  const bool roots_done = journal.state == kJournalCommitted
                              ? FinishCommit(engine, journal, records)
                              : RollBackRoots(engine, records);
  if (!roots_done || !SettlePie64(engine, journal)) {
    ReportLog(engine, "CRITICAL: the interrupted operation could not be completed; its journal "
                      "was kept.");
    *message = Refusal(journal);
    return false;
  }
  if (!RemoveJournal()) {
    *message = Refusal(journal);
    return false;
  }
  ReportLog(engine, "[+] The interrupted " + journal.operation + " operation was completed.");
  return true;
}

}  // namespace

bool RecoverInterruptedOperation(InstallerEngine& engine, std::string* message, bool* busy) {
  if (busy) *busy = false;
  if (!ProveDataBase(engine, false, message)) return false;
  bool in_progress = false;
  const bool completed = CompleteInterruptedOperation(engine, message, &in_progress);
  if (busy) *busy = in_progress;
  if (!completed) return false;
  RemoveAbandonedStagingDirectories([&](const std::string& line) { ReportLog(engine, line); });
  return true;
}

InterruptedOperationOutlook LookAtInterruptedOperation() {
  using Kind = InterruptedOperationOutlook::Kind;
  RecoveryJournal journal;
  switch (ReadJournal(&journal)) {
    case JournalRead::kAbsent:
      return {Kind::kNone, {}};
    case JournalRead::kUnreadable:
      return {Kind::kRefuses,
              "an interrupted operation left a recovery journal that cannot be read."};
    case JournalRead::kPresent:
      break;
  }
  if (OwnerRunsElsewhere(journal)) {
    return {Kind::kBusy, InProgress(journal) + "; the machine is busy until it ends."};
  }
  const std::string what = "an interrupted " + journal.operation + " operation (process " +
                           std::to_string(journal.process_id) + ", state " + journal.state + ")";
  if (Path unreadable; !AllTreesReadable(journal, &unreadable)) {
    return {Kind::kRefuses, what + " cannot be completed: " + ToUtf8(unreadable) +
                                " cannot be read safely. Do not delete these recovery roots: " +
                                RecoveryRootsOf(journal) + "."};
  }
  if (const Path foreign = UnprovenBackup(journal); !foreign.empty()) {
    return {Kind::kRefuses, what + " cannot be completed: " + ToUtf8(foreign) +
                                " is not the tree it moved there. Do not delete these recovery "
                                "roots: " +
                                RecoveryRootsOf(journal) + "."};
  }
  return {Kind::kCompletes, what + " will be completed first."};
}

std::string InterruptedOperationNotice() {
  RecoveryJournal journal;
  switch (ReadJournal(&journal)) {
    case JournalRead::kAbsent:
      return {};
    case JournalRead::kUnreadable:
      return "Recovery notice: an unreadable recovery journal of an interrupted operation was "
             "found at start.";
    case JournalRead::kPresent:
      break;
  }
  if (OwnerRunsElsewhere(journal)) return "Found at start: " + InProgress(journal) + ".";
  return kNotice + std::string("an interrupted ") + journal.operation + " operation (process " +
         std::to_string(journal.process_id) + ", state " + journal.state +
         ") was found at start; the next operation repairs it.";
}

bool InterruptedOperationWaits() {
  RecoveryJournal journal;
  switch (ReadJournal(&journal)) {
    case JournalRead::kAbsent:
      return false;
    case JournalRead::kUnreadable:
      return true;
    case JournalRead::kPresent:
      break;
  }
  return !OwnerRunsElsewhere(journal);
}

}  // namespace vellmora
