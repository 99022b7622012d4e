#pragma once
// Everything a simulated machine holds, for tests that must prove an operation changed nothing:
// every file under the machine root (its drives, the registry, the process, service and system
// tool records) by relative path with its content. The named mutexes' files are left out: Windows
// keeps a mutex only while a handle to it is open; so are the tripwire's findings, which are the
// tests' record of what ran. Empty on Windows, where the machine is the
// real one.

#include <map>
#include <set>
#include <string>

namespace vellmora::testing {

using MachineSnapshot = std::map<std::string, std::string>;

// excluded: Windows paths of files left out (the installation log, which every run appends to).
MachineSnapshot SnapshotMachine(const std::string& sim_root, const std::set<std::wstring>& excluded);

// The relative paths that differ between the two, each marked "+" (added), "-" (gone) or "~"
// (changed); empty when the two are the same.
std::string DescribeDifferences(const MachineSnapshot& before, const MachineSnapshot& after);

}  // namespace vellmora::testing
