#pragma once
// What is installed: the three probes behind the wizard's status line and the destination rules.
// They run while the InstallerEngine lock is held, so they never report through the engine (a
// line in the installation log is fine).

#include <functional>
#include <string>

namespace vellmora {

class InstallerEngine;

// The current Engine release is completely installed.
bool IsCurrentEngineInstalled(const InstallerEngine& engine);
// The Pie64 instance is registered with the installed Engine.
bool IsPie64Registered(const InstallerEngine& engine);
// The registry records an installation in the expected folders and its key files exist.
bool HasRegisteredInstallation(const InstallerEngine& engine);

// The log line about a recovery journal found at start: an interrupted operation that the next
// one completes, or another process's operation in progress; empty when there is none.
std::string InterruptedOperationNotice();
// A journal of an interrupted operation waits for the next operation: there is one, and no
// running process's operation owns it.
bool InterruptedOperationWaits();

// The probes an InstallerEngine runs, the real ones unless a test gives others.
struct InstallationProbes {
  using Probe = std::function<bool(const InstallerEngine&)>;
  Probe engine_installed = IsCurrentEngineInstalled;
  Probe pie64_registered = IsPie64Registered;
  Probe registered_installation = HasRegisteredInstallation;
};

}  // namespace vellmora
