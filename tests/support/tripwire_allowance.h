#pragma once
// What the by-path tripwire (sim_control.h, SetByPathTripwire) means for a test on the simulated
// machine. In the suites that switch it on (tests/support/suite/tripwire_on.cpp), a finding fails
// the test that made it, naming the operation and the folder users may write, unless the
// allow-list below holds it with its reason. VELLMORA_TRIPWIRE_REPORT names a file that collects
// every suite's findings instead (a survey), allowed ones included, and fails nothing.

#if VELLMORA_PLATFORM_SIM

#include <string>
#include <vector>

#include "platform/sim/sim_control.h"

namespace vellmora::testing {

// Called once by a suite whose tests must leave no finding (off: back to reporting nothing).
void FailTestsOnTripwireFindings(bool on = true);
bool TripwireFailsTests();

// The reason a finding is allowed; nullptr when nothing allows it.
const char* TripwireAllowance(const sim::TripwireFinding& finding);

// For a test that holds one procedure to the tripwire in a suite that does not yet: each finding
// so far that nothing allows, as "<operation> <path> below <folder>".
std::vector<std::string> UnallowedTripwireFindings();

}  // namespace vellmora::testing

#endif
