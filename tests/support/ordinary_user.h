#pragma once
// Fixtures that stand for an attacker, or for a user working in their own folders, act as the
// machine's ordinary user rather than as the elevated installer: what they plant is then theirs,
// as it would be, and their own work there leaves no by-path change of an elevated process.

#include <functional>

namespace vellmora::testing {

// Runs block unelevated on the simulated machine, and restores the elevation it found afterwards,
// also when an assertion inside the block fails (it returns early) or the block throws. On Windows
// the block runs as the test runs.
void AsOrdinaryUser(const std::function<void()>& block);

}  // namespace vellmora::testing
