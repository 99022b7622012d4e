/*
 * Finds staging records whose owning process has ended and cleans up after them. For each recorded
 * path it decides whether the tree is removed, kept for a later run, or only its record forgotten.
 */
#include "placement/abandoned_staging.h"

#include "base/text.h"
#include "placement/staging_directory.h"
#include "platform/files.h"

namespace vellmora {

std::vector<RecoveryJournal> AbandonedStagingRecords() {
  std::vector<RecoveryJournal> records = ReadStagingJournals();
  std::erase_if(records, [](const RecoveryJournal& record) {
    // A record of this process, or of a process still running elsewhere, names a tree that is in
    // use.
    return OwnedByThisProcess(record) || OwnerRunsElsewhere(record);
  });
  return records;
}

void RemoveAbandonedStagingDirectories(const std::function<void(const std::string&)>& notice) {
  for (const RecoveryJournal& record : AbandonedStagingRecords()) {
    const Path& path = record.staging_directory;
    const std::string named = "the staging directory " + ToUtf8(path) + " of the ended process " +
                              std::to_string(record.process_id);
    platform::FileStatus status;
    const platform::Win32Error error = platform::GetFileStatus(path, &status);
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
      // Nothing is left at the path, so only the record goes.
      ForgetStagingDirectory(path);
      continue;
    }
    if (error != platform::kErrorSuccess) {
      // Any other status error keeps both the tree and its record for the next run.
      notice("Recovery notice: " + named + " could not be read (Windows error " +
             std::to_string(error) + "); it stays for the next run.");
      continue;
    }
    if (!HasStagingDirectoryShape(path) || (status.attributes & platform::kAttributeReparsePoint) ||
        !(status.attributes & platform::kAttributeDirectory)) {
      notice("Recovery notice: " + named + " is not a plain staging directory; it was left alone.");
      // The record is dropped although the entry stays, so the entry is named once and not again.
      ForgetStagingDirectory(path);
      continue;
    }
    notice("Recovery notice: " + named + " is removed.");
    RemoveStagingDirectory(path);
  }
}

}  // namespace vellmora
