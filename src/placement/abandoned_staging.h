#pragma once
// Staging directories of processes that died before they removed them. Each staging directory has
// a record in the recovery journal from before it was made (recovery_journal.h); a record whose
// process no longer runs names a tree that nothing else will ever remove. Such a tree is removed
// only at its exact recorded path, only when that path has a staging directory's shape and is a
// plain directory (a link there is left alone and named), and through the handle-based tree
// removal; its record goes once nothing of it is left, and the shared parent goes with its last
// staging directory, as after a normal run.

#include <functional>
#include <string>
#include <vector>

#include "placement/recovery_journal.h"

namespace vellmora {

// The staging records of processes that no longer run; this process's own are in use.
std::vector<RecoveryJournal> AbandonedStagingRecords();

// Each removal and each tree left alone is one "Recovery notice: " line.
void RemoveAbandonedStagingDirectories(const std::function<void(const std::string&)>& notice);

}  // namespace vellmora
