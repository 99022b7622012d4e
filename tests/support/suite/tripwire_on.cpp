// Linked into the suites whose tests leave no by-path finding: from now on one fails its test
// (tests/support/tripwire_allowance.h).

#include "support/tripwire_allowance.h"

#if VELLMORA_PLATFORM_SIM
namespace {

const bool kSwitchedOn = [] {
  vellmora::testing::FailTestsOnTripwireFindings();
  return true;
}();

}  // namespace
#endif
