#pragma once
// RebootRequired in the product key tells later runs that Windows must restart before the product
// can run (the virtualization feature, a driver removed at restart, files replaced at boot). It
// belongs to the boot in which it was written, kept beside it as RebootRequiredBoot (the boot time,
// in decimal): once Windows has started again, the restart it asked for has happened and the flag
// is stale. A flag without its boot, from an earlier version, gets the current boot, so that it
// too is done after the next restart.

namespace vellmora {

inline constexpr const wchar_t* kRebootRequiredValue = L"RebootRequired";
inline constexpr const wchar_t* kRebootRequiredBootValue = L"RebootRequiredBoot";

// Writes the flag for the current boot (the boot first, so that a reader never pairs the new
// flag with an older boot).
void RecordRestartRequired();

// True while the flag is set and Windows has not restarted since (or when that cannot be told).
// A stale flag is removed (with the product key and the vendor's key, should that leave them
// empty), but only while no other operation runs, since one may be recording a new one.
bool RestartPending();

}  // namespace vellmora
