#pragma once
// What one walk of a tree saw, kept so that work on the same tree right after it (the removal of
// an audited tree) need not list every folder again.

#include <vector>

#include "platform/files.h"

namespace vellmora {

struct TreeListing {
  std::vector<platform::DirectoryEntry> entries;
  // below[i] lists entries[i] when that is a directory (and stays empty otherwise).
  std::vector<TreeListing> below;
};

}  // namespace vellmora
