#include "platform/sim/faults.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/sim/change_points.h"
#include "platform/sim/machine.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"

namespace sim {
namespace {

struct ArmedFault {
  Fault fault;
  int seen = 0;
};

struct FaultState {
  std::mutex lock;
  std::uint64_t epoch = 0;
  std::vector<ArmedFault> armed;
};

FaultState& State() {
  static FaultState* state = new FaultState;  // outlives static destructors that use the seam
  return *state;
}

struct ListingHook {
  std::mutex lock;
  std::function<void(const std::wstring&)> hook;
  bool running = false;
};

ListingHook& Hook() {
  static ListingHook* hook = new ListingHook;
  return *hook;
}

// The machine's own faults arm once per machine, when this process first looks.
void ArmMachineFaults(FaultState& state) {
  std::uint64_t epoch = internal::MachineEpoch();
  if (state.epoch == epoch) return;
  state.epoch = epoch;
  state.armed.clear();
  for (const Fault& fault : internal::Config()->faults) state.armed.push_back({fault, 0});
}

void CheckKind(const std::string& kind) {
  if (!internal::IsFaultKind(kind)) internal::Fatal("unknown fault kind \"" + kind + "\"");
}

}  // namespace

void InjectFault(const Fault& fault) {
  CheckKind(fault.kind);
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  ArmMachineFaults(state);
  state.armed.push_back({fault, 0});
}

void ClearFaults() {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  ArmMachineFaults(state);
  state.armed.clear();
}

void AddMachineFault(const Fault& fault) {
  CheckKind(fault.kind);
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->faults.push_back(fault); });
}

void SetListingHook(std::function<void(const std::wstring& directory)> hook) {
  ListingHook& state = Hook();
  std::lock_guard<std::mutex> guard(state.lock);
  state.hook = std::move(hook);
}

namespace internal {

void RunListingHook(const std::wstring& directory) {
  RunListingHook([&directory] { return directory; });
}

void RunListingHook(const std::function<std::wstring()>& directory) {
  ListingHook& state = Hook();
  std::function<void(const std::wstring&)> hook;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.hook || state.running) return;
    state.running = true;
    hook = state.hook;
  }
  hook(directory());
  std::lock_guard<std::mutex> guard(state.lock);
  state.running = false;
}

namespace {

bool Armed(const char* kind) {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  ArmMachineFaults(state);
  for (const ArmedFault& fault : state.armed) {
    if (fault.fault.kind == kind) return true;
  }
  return false;
}

platform::Win32Error DueFault(const char* kind, const std::wstring& path,
                              const std::wstring& other_path) {
  FaultState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  ArmMachineFaults(state);
  // Every matching fault counts this operation; the first one due fires.
  auto due = state.armed.end();
  for (auto it = state.armed.begin(); it != state.armed.end(); ++it) {
    if (it->fault.kind != kind) continue;
    bool matches = GlobMatches(it->fault.path_pattern, path) ||
                   (!other_path.empty() && GlobMatches(it->fault.path_pattern, other_path));
    if (matches && ++it->seen >= it->fault.nth && due == state.armed.end()) due = it;
  }
  if (due != state.armed.end()) {
    platform::Win32Error error = due->fault.error;
    state.armed.erase(due);
    return error;
  }
  return platform::kErrorSuccess;
}

// Volatile, so that the compiler cannot see the write is through null and turn it into a trap.
int* volatile g_nowhere = nullptr;

// The fault kinds whose operations change the machine; writes, flushes and creations of files
// and keys are numbered where they act, since only there is it known that they change anything.
bool ChangesMachine(const std::string& kind) {
  static const char* const kinds[] = {"copy", "move", "replace", "delete_file",
                                      "create_directory", "remove_directory", "set_attributes",
                                      "reg_set", "reg_delete_value",
                                      "reg_delete_tree", "reg_delete_key"};
  for (const char* known : kinds) {
    if (kind == known) return true;
  }
  return false;
}

}  // namespace

[[noreturn]] __attribute__((noinline, no_sanitize("undefined"))) void CrashHere() {
  *g_nowhere = 1;
  std::abort();  // not reached: the write crashes
}

platform::Win32Error InjectedFault(const char* kind, const std::wstring& path,
                                   const std::wstring& other_path) {
  if (ChangesMachine(kind)) {
    MachineChange(kind, other_path.empty() ? path : path + L" -> " + other_path);
  }
  // Decided under the fault lock, acted on after it: the crash filter goes through the seam too.
  platform::Win32Error error = DueFault(kind, path, other_path);
  if (error == kFaultCrash) CrashHere();
  if (error == kFaultThrow) {
    throw std::runtime_error("injected failure of " + std::string(kind) + " " + ToUtf8(path));
  }
  return error;
}

// The name is found outside the fault lock, since finding it may use the seam.
platform::Win32Error InjectedFault(const char* kind, const std::function<std::wstring()>& path) {
  bool counted = ChangesMachine(kind) && CountingChanges();
  return counted || Armed(kind) ? InjectedFault(kind, path()) : platform::kErrorSuccess;
}

}  // namespace internal
}  // namespace sim
