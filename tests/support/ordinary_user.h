#pragma once
// Fixtures that stand for an attacker, or for a user working in their own folders, act as the
// machine's ordinary user rather than as the elevated installer: what they plant is then theirs,
// as it would be, and their own work there leaves no by-path change of an elevated process.

#include <utility>

namespace vellmora::testing {

// While it lives, the simulated machine's process runs unelevated; it gives back the elevation it
// found. On Windows it does nothing.
class OrdinaryUserScope {
 public:
  OrdinaryUserScope();
  ~OrdinaryUserScope();
  OrdinaryUserScope(const OrdinaryUserScope&) = delete;
  OrdinaryUserScope& operator=(const OrdinaryUserScope&) = delete;

 private:
  bool was_elevated_ = false;
};

// Runs step unelevated on the simulated machine and returns what it returns; the elevation comes
// back afterwards, also when an assertion inside the step fails (it returns early) or it throws.
// On Windows the step runs as the test runs.
template <typename Step>
decltype(auto) AsOrdinaryUser(Step&& step) {
  OrdinaryUserScope scope;
  return std::forward<Step>(step)();
}

}  // namespace vellmora::testing
