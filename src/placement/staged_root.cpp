// InstallerEngine::MoveStagedRoot: the single-root transaction of the instance procedure.

#include <vector>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "placement/recovery_journal.h"
#include "placement/root_transaction.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// The caller moved the user's instance aside before placing the new one, so whatever stood at
// the destination meanwhile was not put there by this installation; when it holds a data disk
// (or one whose status cannot be read), it may be the user's and is kept, not deleted.
bool HoldsInstanceData(const Path& root) {
  platform::FileStatus status;
  const platform::Win32Error error = platform::GetFileStatus(JoinPath(root, L"Data.vhdx"), &status);
  return error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound;
}

}  // namespace

bool InstallerEngine::MoveStagedRoot(const std::wstring& staged_parent,
                                     const std::wstring& root_name,
                                     const std::wstring& destination, bool root_required) {
  const RootReporter report = [this](const std::string& line) { ReportLog(*this, line); };
  const Path source = JoinPath(staged_parent, root_name);
  platform::FileStatus status;
  // A status that cannot be read for any reason other than absence raises FileSystemError; an
  // absent source is the ordinary case of an archive without this root.
  platform::Win32Error error = platform::GetFileStatus(source, &status);
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound &&
      error != platform::kErrorPathNotFound) {
    throw FileSystemError("status", source, error);
  }
  // A missing source or one that is not a directory returns false with nothing recorded. It is
  // reported only when the caller requires the root.
  if (error != platform::kErrorSuccess || (status.attributes & platform::kAttributeDirectory) == 0) {
    if (root_required) {
      report("The staged archive does not contain a " + ToUtf8(root_name) +
             " root: " + ToUtf8(staged_parent));
    }
    return false;
  }
  // The id names the staging and backup siblings. An empty id stops here, before the journal or
  // the disk is touched.
  const std::wstring id = NewGuidString(false);
  if (id.empty()) {
    report("Could not create a transaction identifier for " + ToUtf8(destination) + ".");
    return false;
  }
  std::vector<RootTransaction> records = {
      MakeRootTransaction(ToUtf8(root_name), source, destination, id)};
  RootTransaction& record = records.front();
  // The journal entry comes before PrepareRoot moves anything, so an interrupted run leaves a
  // record of the staging name for recovery.
  if (!JournalRoots(records, kJournalStarted)) {
    report("The transactional root could not be recorded for recovery: " + ToUtf8(destination) +
           ".");
    return false;
  }
  if (!PrepareRoot(record, report)) return false;

  // On failure the record is unchanged and no rename has happened yet, so cleaning up the staging
  // tree is enough.
  error = InspectDestination(record);
  if (error != platform::kErrorSuccess) {
    report(FormatRootFailure(record, "inspect-destination", destination, destination, error, 1));
    CleanupTemporaryRoots(records, report);
    return false;
  }
  if (!JournalRoots(records, kJournalPreserving)) {
    report("The transactional root could not be recorded for recovery: " + ToUtf8(destination) +
           ".");
    CleanupTemporaryRoots(records, report);
    return false;
  }
  int attempts = 0;
  // A destination that did not exist skips preservation, so previous_preserved stays false and the
  // later backup steps do nothing.
  if (record.destination_existed && !PreserveCurrentRoot(record, &error, &attempts)) {
    report(FormatRootFailure(record, "preserve-current", destination, record.backup_path, error,
                             attempts));
    CleanupTemporaryRoots(records, report);
    return false;
  }
  // RollbackRoots runs before CleanupTemporaryRoots because it puts the backup back and may set
  // keep_recovery_trees. Cleanup must see that flag so the ".failed" tree is not removed.
  if (!ActivateNewRoot(record, &error, &attempts)) {
    report(FormatRootFailure(record, "activate-new", record.staging_path, destination, error,
                             attempts));
    RollbackRoots(records, report);
    CleanupTemporaryRoots(records, report);
    return false;
  }
  JournalState(kJournalActivated);
  // A tree that is no longer a plain directory after the rename is rolled back, moving it to its
  // ".failed" name.
  if (!IsPlainDirectoryTree(destination)) {
    report("Transactional root validation failed after activation: " + ToUtf8(destination) + ".");
    RollbackRoots(records, report);
    CleanupTemporaryRoots(records, report);
    return false;
  }
  // The data-disk check treats any error other than not-found as present, for example access
  // denied. The backup is then kept, and a failed deletion only warns, so the install still
  // succeeds.
  if (record.previous_preserved && HoldsInstanceData(record.backup_path)) {
    report("Recovery notice: previous " + record.name + " remains at " +
           ToUtf8(record.backup_path) + ".");
  } else if (record.previous_preserved && !DeleteBackupRoot(record, &error, &attempts)) {
    report("Warning: the previous root remains at " + ToUtf8(record.backup_path) +
           " (Windows error " + SignedErrorCode(error) + ").");
  }
  // This removes whatever staging or ".failed" trees the record still owns, which normally leaves
  // nothing.
  CleanupTemporaryRoots(records, report);
  report("[+] Transactional root installed: " + ToUtf8(destination) + ".");
  return true;
}

}  // namespace vellmora
