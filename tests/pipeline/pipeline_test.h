#pragma once
// The fixture of the full-installation tests: forged packages published on the test's nginx
// (https, the run's CA) or laid into a package-source folder, an InstallerEngine on the test's
// machine whose destination is the machine's second fixed disk under Wine, and the log.

#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "app_test.h"
#include "forge/forge.h"
#include "support/log_cursor.h"

namespace vellmora::testing {

class PipelineTest : public AppTest {
 protected:
  explicit PipelineTest(InstallationProbes probes = {});
  void SetUp() override;

  // Small packages the installer accepts; the Engine's programs are the built stand-ins when
  // standins is set (what the Engine procedure needs to register COM).
  static forge::PackageOptions Package(forge::PackageKind kind, bool standins = false);
  // Writes the packages named (Engine and/or instance, by their published names) under a fresh
  // folder of nginx's root; its https URL for "--package-source".
  std::wstring Publish(const std::vector<forge::PackageOptions>& packages);
  // The same into a folder of the machine; that folder.
  platform::Path LayIntoFolder(const std::vector<forge::PackageOptions>& packages);

  // On the sim, drive D: becomes the running test's folder, so that the uninstall entry's copy of
  // the installer has a running module on the machine to be copied from.
  void ServeTheRunningTestFromDriveD();
  // Runs the unattended full installation and returns its exit code; keeps its log lines.
  int InstallAll(const std::wstring& package_source);
  // On the simulated machine: drive D: becomes the running test's folder, so that the uninstall
  // entry's copy of the installer has a running module on the machine to be copied from; then
  // both packages (the Engine with the built stand-ins) from a folder. The exit code.
  int InstallProductFromFolder();

  bool Logged(const std::string& line) const;
  bool LoggedStartingWith(const std::string& prefix) const;
  // The installation log's lines of the run that start with prefix, in order.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
  // Something of the staging directories is left under the destination's drive root.
  bool StagingLeft() const;
  static bool Exists(const platform::Path& path);

  InstallerEngine engine_;
  LogCursor log_;
  std::vector<std::string> lines_;  // the run's installation log, without prefixes
  InstallerSnapshot after_;

 private:
  void Write(const std::vector<forge::PackageOptions>& packages, const std::filesystem::path& folder);
};

}  // namespace vellmora::testing
