#include "support/ordinary_user.h"

#include "platform/security.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {
namespace {

#if VELLMORA_PLATFORM_SIM
class Unelevated {
 public:
  Unelevated() {
    platform::GetTokenElevation(&was_elevated_);
    sim::SetElevated(false);
  }
  ~Unelevated() { sim::SetElevated(was_elevated_); }
  Unelevated(const Unelevated&) = delete;
  Unelevated& operator=(const Unelevated&) = delete;

 private:
  bool was_elevated_ = false;
};
#endif

}  // namespace

void AsOrdinaryUser(const std::function<void()>& block) {
#if VELLMORA_PLATFORM_SIM
  Unelevated unelevated;
#endif
  block();
}

}  // namespace vellmora::testing
