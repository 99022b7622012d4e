#pragma once
// Change points: with machine.ini's `change_points` on, every operation that changes the machine
// is numbered machine-wide, across all its processes, and one of them can be the place where the
// run is cut (sim_control.h, ChangePointsMode). Every hook runs before its operation acts and
// outside the sim's other locks, as the injected faults do.

#include <cstdint>
#include <functional>
#include <string>

namespace sim::internal {

// Whether changes are being numbered, so that callers need not work out a path otherwise.
bool CountingChanges();
// One change of the machine: numbers it and, at the cut, crashes or powers the machine off.
void MachineChange(const char* kind, const std::wstring& path);
void MachineChange(const char* kind, const std::function<std::wstring()>& path);
// A write of file data through descriptor fd at offset: a change whose data a power cut loses
// until the file is flushed.
void FileDataChange(int fd, std::uint64_t offset, const std::function<std::wstring()>& path);
// A flush of fd: what the file holds now survives a power cut.
void FileFlushChange(int fd, const std::function<std::wstring()>& path);
// A file whose whole data was just written by the sim itself (a copy) and not flushed.
void FileDataUnflushed(const std::string& host_path);
// RegFlushKey: the registry as it now is survives a power cut.
void RegistryFlushChange(const std::wstring& key);

}  // namespace sim::internal
