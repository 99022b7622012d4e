#pragma once
// "--preflight [drive]": every reason the unattended installation would stop, found without
// changing anything on the machine, so that an administrator can clear them all before a rollout.
// One line per check: "[+] " passes, "[-] " blocks, "[*] " tells what the installation will do
// or finds; then one finish. Each check is the installation's own decision taken in a mode that
// acts on nothing: the drive rules of "--install-all", the free space it requires, the
// virtualization backend assessed without its tools, the product's programs and the side-by-side
// player looked for but never stopped, the machine lock tried and released at once, the recovery
// journal read but not completed, and the packages asked for with HEAD (or looked at in the
// "--package-source" folder), never fetched.

#include <string>

namespace vellmora {

class InstallerEngine;

inline constexpr int kPreflightClear = 0;
inline constexpr int kPreflightBlocked = 1;
inline constexpr int kPreflightBadUsage = 2;
inline constexpr int kPreflightDriveRejected = 15;
inline constexpr const char* kPreflightUsage =
    "Usage: VellmoraSetup.exe --preflight [drive] [--package-source <folder | https URL>]";

// drive: the "--preflight" argument, empty for the destination detected at start-up. Returns
// 2 with the usage as the finish when the drive is more than one word or "--package-source" is
// empty; 15 when the drive is rejected (every other check still runs); else 1 when a check
// blocks, else 0.
int RunPreflight(InstallerEngine& engine, const std::string& drive);

}  // namespace vellmora
