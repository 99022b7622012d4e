#pragma once
// What a user does in their own folders (planting a link, say), done as that user: on the
// simulated machine the step runs unelevated, so that it is the user's doing, not the
// installer's; elsewhere it runs as the test does.

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {

template <typename Step>
auto AsTheUser(Step step) {
#if VELLMORA_PLATFORM_SIM
  struct Restore {
    ~Restore() { sim::SetElevated(true); }
  } restore;
  sim::SetElevated(false);
#endif
  return step();
}

}  // namespace vellmora::testing
