/*
 * Saves the simulated process's elevation when constructed, turns it off, and restores the saved
 * value when destroyed; off the simulation it does nothing.
 */
#include "support/ordinary_user.h"

#include "platform/security.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {

OrdinaryUserScope::OrdinaryUserScope() {
#if VELLMORA_PLATFORM_SIM
  platform::GetTokenElevation(&was_elevated_);
  sim::SetElevated(false);
#endif
}

OrdinaryUserScope::~OrdinaryUserScope() {
#if VELLMORA_PLATFORM_SIM
  sim::SetElevated(was_elevated_);
#endif
}

}  // namespace vellmora::testing
