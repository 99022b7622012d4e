#pragma once
// The by-path tripwire (sim_control.h, SetByPathTripwire): the seam's by-path changes report
// here before they act.

#include <string>

namespace sim::internal {

// Records a finding when the tripwire is on, the machine runs elevated and a folder on
// windows_path below its drive root may be written by a non-administrator. operation is the
// change's fault kind.
void CheckByPathChange(const char* operation, const std::wstring& windows_path);

}  // namespace sim::internal
