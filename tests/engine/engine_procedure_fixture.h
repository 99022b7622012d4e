#pragma once
// The fixture of the Engine procedure tests: the Engine preparation fixture's sandbox
// installation with every folder the procedure needs, the forged Engine package with the built
// stand-ins (written once per test run, small payload, copied into each test's Downloads), the
// procedure run as the worker runs it, and the machine read back afterwards.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_test.h"
#include "platform/process.h"
#include "support/log_cursor.h"
#include "support/stage_watcher.h"

namespace vellmora::testing {

// Data.vhdx of the user's Pie64 instance, with bytes a text rewrite would notice.
extern const std::string kUserDisk;

// The sandbox installation every Engine procedure test uses, below the machine's sandbox.
void PlaceSandboxInstallation(InstallerEngine& engine, const platform::Path& sandbox);
// On the simulated machine drive D: becomes the folder of the running test, so that the uninstall
// entry's copy of the installer has a running module to be copied from.
void LinkDriveToRunningExecutable(const TestMachine& machine);
// The forged Engine package of the run, copied to <sandbox>\Downloads\Vellmora-Engine.rar.
platform::Path PlaceSharedPackage(const TestMachine& machine);

class EngineProcedureTest : public EngineTest {
 protected:
  EngineProcedureTest();
  ~EngineProcedureTest() override;

  // The forged Engine package at <sandbox>\Downloads\Vellmora-Engine.rar.
  platform::Path PlacePackage();
  // A package forged for this test from options (stand-ins added).
  platform::Path PlacePackage(forge::PackageOptions options);
  // InstallBaseV2 on the package; an escaping exception ends the operation as the worker's
  // catch-all does.
  void Install(const platform::Path& package);
  void Install() { Install(PlacePackage()); }
  // During the next Install, runs action as soon as the stage detail is detail, while the engine's
  // lock keeps the procedure at its next log line.
  void AtStage(const std::string& detail, std::function<void()> action);

  // Old Engine roots as small trees (the program root holds its player) and the user's Pie64
  // data in the data directory.
  void WriteOldEngine();
  void WritePie64Data();

  platform::Path LocalRoot() const;
  // The three roots by index (ProgramFiles, ProgramData, LocalAppData).
  platform::Path Root(int index) const;
  // A root's tree without the Pie64 directory that moves in and out of the data root.
  TreeManifest RootTree(int index);
  std::string UserDisk();

  bool Succeeded();
  std::string Message();
  // What this test added to the installation log file.
  std::string LogFileText();
  // The "FINISH" lines of the installation log file.
  int FinishLines();
  // Every ".ostrevin-", "failed-install" or staging leftover beside the roots that the log does
  // not name by its full path.
  std::vector<std::string> UnnamedLeftovers();
  bool StagingDirectoryGone();

  SleepingChildren children_;
  LogCursor log_cursor_;
  std::unique_ptr<StageWatcher> watcher_;
};

}  // namespace vellmora::testing
