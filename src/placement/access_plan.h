#pragma once
// Applying a plan of access-list changes to a tree that others may write, without acting on
// anything by name: the parent of the top is held, the top is opened through it, every entry
// below through its own parent's handle without following a link, and each entry's whole list
// (its explicit entries after the steps that reach it, then what the held parent passes down) is
// computed once and set on its own handle. A list is therefore never widened on the way to a
// narrower one, and a folder swapped for a link after a walk is neither entered nor changed.
// Entries below an entry whose list changed are visited too, as Windows passes inheritable
// entries down when a list is set.

#include <string>
#include <vector>

#include "placement/access_list.h"
#include "platform/types.h"

namespace vellmora {

using platform::Path;

struct AccessStep {
  std::string label;
  Path target;  // the top or an entry below it
  AccessChange change;
  bool recursive = false;  // the change reaches everything below target too

  // What the walk did for it.
  int entries = 0;  // entries it reached
  platform::Win32Error error = platform::kErrorSuccess;  // the first error on an entry it reached
  Path failed_entry = {};
};

// The steps apply in their order wherever several reach one entry. An error for the top itself
// (its parent or the top cannot be opened, the top is no real directory) comes back and nothing
// changes; errors below are kept in the steps that reach the entry (a link where a step would act:
// kErrorReparsePointEncountered) and the walk goes on with the rest. A file with more than one
// name is left as it is (its list is also the list of a name elsewhere, which the plan may not
// reach) and named in left_alone.
platform::Win32Error ApplyAccessPlan(const Path& top, std::vector<AccessStep>* steps,
                                     std::vector<Path>* left_alone);

}  // namespace vellmora
