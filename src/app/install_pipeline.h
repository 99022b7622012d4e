#pragma once
// The full installation (InstallerEngine::InstallAll): both packages fetched into one private
// staging directory and verified before anything on the machine changes, then the Engine and
// the Pie64 instance procedures run in chained mode under the machine lock, each judged by its
// own result and by the installation probes afterwards.

#include <cstdint>
#include <string>

#include "base/installer_snapshot.h"

namespace vellmora {

inline constexpr std::uint64_t kRequiredFreeBytes = 21474836480ull;  // 20 GiB

// Whether this process runs with administrator rights (an elevated token); an installation
// without them stops at once with kNotElevatedText, which the preflight's check words the same.
bool RunsElevated();
inline constexpr const char* kNotElevatedText =
    "The installer does not run elevated; start it as an administrator.";

// Run as LocalSystem with nobody signed in at the console, there is no user to give the per-user
// parts: the installation and the diagnostics refuse before changing anything.
inline constexpr const char* kNobodySignedInText =
    "Vellmora is being installed as LocalSystem and nobody is signed in at the console: its "
    "per-user parts (the player's data, shortcuts and settings) belong to the user who will start "
    "it. Nothing was changed; run the installation again once a user has signed in.";

// The message of an inner step that did not succeed: the procedure's own final message when the
// procedure reported a failure, else fallback. A procedure that reported success but whose
// outcome check failed has left its success text in stage_detail, which must not end an
// operation that failed.
std::string InnerStepFailureMessage(const InstallerSnapshot& after, const std::string& fallback);

}  // namespace vellmora
