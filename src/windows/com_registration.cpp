/*
 * Drives the installer's COM registration. It validates the private identity in the install
 * directory, stops running processes and migrates any legacy registration. It then writes the
 * class paths, registers the servers, writes the class paths again, verifies the result and
 * records a version marker. A RollbackGuard removes the partial private registration on any exit
 * before success. EnsureComRegistration is the repair path: it leaves a verified registration with
 * a current marker untouched and otherwise reruns the full registration.
 */
#include "windows/com_registration.h"

#include <vector>

#include "base/installer_engine.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "windows/com_class_paths.h"
#include "windows/com_registration_validation.h"
#include "windows/com_server_registration.h"
#include "windows/legacy_com_migration.h"
#include "windows/private_com_removal.h"
#include "windows/private_com_validation.h"

namespace vellmora {
namespace {

// Runs on every way out of RegisterComComponents unless the registration was completed, so that
// a file-system error thrown half-way still leaves no partial registration behind.
class RollbackGuard {
 public:
  explicit RollbackGuard(InstallerEngine& engine) : engine_(engine) {}
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;
  // Runs the rollback while armed, also when the scope is left by an exception.
  ~RollbackGuard() {
    if (armed_) RollbackPartialComRegistration(engine_);
  }
  void Disarm() { armed_ = false; }

 private:
  InstallerEngine& engine_;
  bool armed_ = true;
};

// Example: a stored marker of 3, or no marker at all, makes this false and sends
// EnsureComRegistration into repair.
bool ComMarkerIsCurrent() {
  std::uint32_t version = 0;
  return ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue,
                           &version) &&
         version == kComIdentityVersion;
}

}  // namespace

// The per-user check comes first, so an HKCU key that would shadow the rows refuses the step
// before anything is written to HKLM.
bool PrepareComClassPaths(InstallerEngine& engine) {
  const Path install_dir = engine.paths.InstallDir();
  return CheckPerUserComOverrides(install_dir) &&
         WriteComClassPaths(RegistryRoot::kLocalMachine, install_dir);
}

// Always returns false; a removal that fails is only logged.
bool RollbackPartialComRegistration(InstallerEngine& engine) {
  std::vector<std::wstring> interfaces;
  if (!RemovePrivateComRegistration(engine, &interfaces)) {
    ReportLog(engine,
              "COM rollback warning: the partial Vellmora registration could not be removed "
              "completely.");
  }
  return false;
}

bool InstallerEngine::RegisterComComponents() {
  const Path install_dir = paths.InstallDir();
  std::string error;
  if (!ValidatePrivateComIdentity(install_dir, &error)) {
    ReportLog(*this, "COM registration refused: " + error);
    return false;
  }
  StopProcessesUnder(*this, false);
  std::string migration;
  const bool migrated = MigrateLegacyComRegistration(
      install_dir,
      [this](const Path& foreign_root) {
        return RegisterComServers(*this, foreign_root, "Pellucador");
      },
      &migration);
  ReportLog(*this, migration);
  if (!migrated) return false;

  // The guard is armed only after migration, so a refused validation or a failed migration rolls
  // nothing back.
  RollbackGuard rollback(*this);
  if (!PrepareComClassPaths(*this)) {
    ReportLog(*this, "COM registration failed: the Vellmora class paths could not be prepared.");
    return false;
  }
  ReportLog(*this, "[*] Registering the complete Vellmora x64 COM proxy and interfaces.");
  // The class paths are written again after RegisterComServers, so the rows hold the installer's
  // values whatever the servers' registration wrote. The marker comes last, so a current marker
  // means every earlier step passed.
  if (RegisterComServers(*this, install_dir, "Vellmora") && PrepareComClassPaths(*this) &&
      VerifyComRegistration(*this) &&
      WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, kComIdentityVersionValue,
                         kComIdentityVersion)) {
    rollback.Disarm();
    ReportLog(*this, "[+] Vellmora COM server, proxy, and critical interfaces registered.");
    return true;
  }
  ReportLog(*this, "COM registration failed: one or more VirtualBox interfaces are incomplete.");
  return false;
}

bool EnsureComRegistration(InstallerEngine& engine) {
  std::string error;
  if (!ValidatePrivateComIdentity(engine.paths.InstallDir(), &error)) {
    ReportLog(engine, "COM repair refused: " + error);
    return false;
  }
  // What works is left alone: no class path is rewritten before the registration proved broken.
  if (ComMarkerIsCurrent() && VerifyComRegistration(engine)) return true;
  if (!PrepareComClassPaths(engine)) {
    ReportLog(engine,
              "COM repair refused: the Vellmora class paths could not be prepared; the existing "
              "registration was left as it is.");
    return false;
  }
  ReportLog(engine, "[*] The Vellmora COM registration is incomplete; repairing it now.");
  // Registers from scratch, with its own validation and rollback.
  return engine.RegisterComComponents();
}

}  // namespace vellmora
