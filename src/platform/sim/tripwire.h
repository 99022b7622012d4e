#pragma once
// The by-path tripwire (sim_control.h, SetByPathTripwire): the seam's by-path changes report
// here before they act.

#include <string>

namespace sim::internal {

// How a by-path change treats what stands at its path: a creation that fails when the name is
// taken (CreateDirectory, a move without replacing) follows nothing a user planted there.
enum class ByPathTarget { kAnyEntry, kCreatedExclusively };

// Records a finding when the tripwire is on, the machine runs elevated and a user who is no
// administrator could make windows_path lead elsewhere: a folder on it below its drive root that
// they may write holds an entry of the path they may replace (or plant). operation is the
// change's fault kind.
void CheckByPathChange(const char* operation, const std::wstring& windows_path,
                       ByPathTarget target = ByPathTarget::kAnyEntry);

}  // namespace sim::internal
