#pragma once
// The product is always installed at the root of one fixed disk; the user only picks the disk.
// InstallerEngine::SelectDestination applies a choice; this lists what may be chosen.

#include <string>
#include <vector>

#include "platform/types.h"

namespace vellmora {

// The roots of the fixed disks that exist, in ascending code-unit order.
std::vector<platform::Path> ListFixedDrives();
// The drive root that path names, as Windows asks for a drive by it: the root name and one
// backslash ("C:", "c:Games" and "C:\Games" all give "C:\" with the case as typed); empty when the
// path names no drive ("Games", "\Games").
platform::Path DriveRootOf(const platform::Path& path);
// Whether the command line's 8-bit text names a drive at all: one that does not is bad usage,
// not a rejected drive.
bool NamesADrive(const std::string& text);
// Why root (a DriveRootOf result) cannot hold the installation, for a "DRIVE REJECTED: " line:
// "not a drive", "the drive does not exist" or "not a fixed disk"; empty for a fixed disk.
std::string FixedDriveProblem(const platform::Path& root);

}  // namespace vellmora
