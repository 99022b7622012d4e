/*
 * Tests two parts of stopping the product's programs: building the list of directories to stop
 * processes under, and finding, waiting for and ending processes by name and location. The first
 * fixture points the engine at fixed C: bases and deletes the registry keys the tests write, so
 * registered directories are read fresh in each test. The second fixture starts sleeping child
 * programs under chosen names and paths, then checks which ones the name lists see and which ones
 * `StopProcessesUnder` ends, with and without force. Under the simulated platform, a process name
 * can also be marked as unopenable.
 */
#include "base/process_control.h"

#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "placement/placement_test.h"

namespace vellmora::testing {
namespace {

// With these bases the two defaults become c:\vellmora and the compatibility runtime under
// c:\programdata, which the next test expects in that order.
class StopDirectoryListTest : public PlacementTest {
 protected:
  StopDirectoryListTest() {
    engine_.paths.install_base = L"C:\\";
    engine_.paths.data_base = L"C:\\ProgramData";
  }
  // Removes every key the tests below write, under both roots, so one test's registered directory
  // never reaches the next.
  ~StopDirectoryListTest() override {
    DeleteRegistryTree(RegistryRoot::kLocalMachine, L"SOFTWARE\\Pellucador_ovm5");
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Ostrevin");
    DeleteRegistryTree(RegistryRoot::kCurrentUser, L"SOFTWARE\\Pellucador_ovm5");
  }
  // Compares through `PathKey`, so case and trailing-separator differences between a registry
  // value and the expected text do not matter.
  static std::vector<std::wstring> Keys(const StopDirectoryList& list) {
    std::vector<std::wstring> keys;
    for (const auto& directory : list.directories) keys.push_back(PathKey(directory));
    return keys;
  }
};

TEST_F(StopDirectoryListTest, StartsWithTheTwoDefaultDirectories) {
  StopDirectoryList list = BuildStopDirectoryList(engine_);
  EXPECT_EQ(Keys(list), (std::vector<std::wstring>{
                            L"c:\\vellmora", L"c:\\programdata\\vellmora\\runtime\\pellucador_kta5"}));
  EXPECT_FALSE(list.foreign_directory);
}

// Read from the table: a trailing Engine folder is trimmed to its parent in any case and even
// twice; relative, drive-relative and trailing-separator values are rejected; a value not ending
// in Vellmora is rejected; a default is not listed again and does not mark the list foreign.
TEST_F(StopDirectoryListTest, RegisteredDirectoriesFollowTheAcceptanceRules) {
  struct Case {
    const wchar_t* value;
    const wchar_t* added;  // null: not accepted
    bool foreign;
  };
  const Case cases[] = {
      {L"D:\\ProgramData\\Vellmora", L"d:\\programdata\\vellmora", true},
      {L"D:\\Data\\Vellmora\\Engine", L"d:\\data\\vellmora", true},
      {L"D:\\Data\\Vellmora\\engine\\ENGINE", L"d:\\data\\vellmora", true},
      {L"C:\\Vellmora", nullptr, false},  // a default already listed
      {L"D:\\Data\\Other", nullptr, false},
      {L"Vellmora", nullptr, false},
      {L"D:Vellmora", nullptr, false},
      {L"D:\\Data\\Vellmora\\", nullptr, false},
      {L"\\\\server\\share\\Vellmora", L"\\\\server\\share\\vellmora", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.value));
    // Each case overwrites the same value, so at most one registered directory exists at a time
    // and an accepted one is always third, after the two defaults.
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"DataDir", c.value));
    StopDirectoryList list = BuildStopDirectoryList(engine_);
    std::vector<std::wstring> keys = Keys(list);
    if (c.added) {
      ASSERT_EQ(keys.size(), 3u);
      EXPECT_EQ(keys[2], c.added);
    } else {
      EXPECT_EQ(keys.size(), 2u);
    }
    EXPECT_EQ(list.foreign_directory, c.foreign);
  }
}

// Three values under different keys and roots, spelled with different case, separators and an
// Engine suffix, name one folder, so only one entry joins the two defaults.
TEST_F(StopDirectoryListTest, TheSameDirectoryUnderBothRootsIsListedOnce) {
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, L"SOFTWARE\\Pellucador_ovm5",
                                  L"UserDefinedDir", L"E:\\Games\\Vellmora"));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, L"SOFTWARE\\Ostrevin\\Vellmora",
                                  L"InstallDir", L"e:\\games\\VELLMORA\\"));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, L"SOFTWARE\\Pellucador_ovm5",
                                  L"DataDir", L"E:\\Games\\Vellmora\\Engine"));
  StopDirectoryList list = BuildStopDirectoryList(engine_);
  EXPECT_EQ(Keys(list).size(), 3u);
  EXPECT_EQ(PathKey(list.directories.back()), L"e:\\games\\vellmora");
  EXPECT_TRUE(list.foreign_directory);
}

// The launcher migration list ends with the launcher name and holds seven names.
TEST_F(StopDirectoryListTest, CallerListsExtendEachOtherInOrder) {
  EXPECT_EQ(InstanceProcessNames(),
            (ProcessNames{L"Vellmora.exe", L"DO-Rarari.exe", L"RV-MultiInstanceManager.exe",
                          L"KolvVMMgr.exe", L"KolvSVC.exe", L"VLMServ.exe"}));
  EXPECT_EQ(LauncherMigrationNames().back(), L"Vellmora-Launcher.exe");
  EXPECT_EQ(LauncherMigrationNames().size(), 7u);
  EXPECT_EQ(PathKey(CompatibilityRuntimeDir(L"D:\\ProgramData\\Vellmora")),
            L"d:\\programdata\\vellmora\\runtime\\pellucador_kta5");
}

}  // namespace
}  // namespace vellmora::testing

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_helpers.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "support/child_process.h"

namespace vellmora::testing {
namespace {

// Stand-ins for the product's programs: the child tool copied under their names, sleeping.
class ProcessControlTest : public PlacementTest {
 protected:
  // Clears the simulator's unopenable names, so a name marked in one test does not count as
  // running in later ones.
  ~ProcessControlTest() override {
#if VELLMORA_PLATFORM_SIM
    sim::ClearUnopenableProcesses();
#endif
  }
  // Returns the index that `Running` and `children_.ProcessId` take.
  std::size_t Start(const platform::Path& path) { return children_.Start(path); }
  bool Running(std::size_t index) { return children_.Running(index); }
  platform::Path InInstallDir(const wchar_t* name) {
    return JoinPath(engine_.paths.InstallDir(), name);
  }

  SleepingChildren children_;
};

// A player outside the install directory is ignored, both for finding and for stopping, so
// matching needs both the name and the location.
TEST_F(ProcessControlTest, OnlyAPlayerRunningFromTheProductIsFoundAndEnded) {
  const std::size_t elsewhere = Start(machine_.In(L"Other\\Vellmora.exe"));
  EXPECT_FALSE(AnyNamedProcessUnder(engine_.paths.InstallDir(), ProductProcessNames(), 0));
  EXPECT_FALSE(NamedProcessRunningInProduct(engine_.paths.InstallDir(), engine_.paths.DataDir(),
                                            ProductProcessNames(), 0));
  const std::size_t inside = Start(InInstallDir(L"Vellmora.exe"));
  EXPECT_TRUE(NamedProcessRunningInProduct(engine_.paths.InstallDir(), engine_.paths.DataDir(),
                                           ProductProcessNames(), 0));
  // Excluding its id hides it; another name list does not see it.
  EXPECT_FALSE(AnyNamedProcessUnder(engine_.paths.InstallDir(), ProductProcessNames(),
                                    children_.ProcessId(inside)));
  EXPECT_FALSE(AnyNamedProcessUnder(engine_.paths.InstallDir(), LauncherName(), 0));
  // A zero timeout returns at once, reporting false while a listed process still runs.
  EXPECT_FALSE(WaitForNamedProcessesToExit(engine_.paths.InstallDir(), ProductProcessNames(), 0, 0));

  StopProcessesUnder(engine_, true);
  EXPECT_FALSE(Running(inside));
  EXPECT_TRUE(Running(elsewhere));
  EXPECT_TRUE(WaitForNamedProcessesToExit(engine_.paths.InstallDir(), ProductProcessNames(), 0, 0));
}

// A non-forced stop ends the player under the data-side runtime directory but leaves the launcher
// running, and a forced stop ends the launcher too.
TEST_F(ProcessControlTest, TheLauncherSurvivesAStopWithoutForceOnly) {
  const std::size_t launcher = Start(InInstallDir(L"Vellmora-Launcher.exe"));
  const std::size_t player = Start(
      JoinPath(CompatibilityRuntimeDir(engine_.paths.DataDir()), L"DO-Rarari.exe"));
  StopProcessesUnder(engine_, false);
  EXPECT_TRUE(Running(launcher));
  EXPECT_FALSE(Running(player));
  StopProcessesUnder(engine_, true);
  EXPECT_FALSE(Running(launcher));
}

// An unopenable process has no readable path, so it counts as running under any directory, even
// unrelated ones, but only for lists that contain its name.
TEST_F(ProcessControlTest, AListedProcessThatCannotBeOpenedCountsAsRunning) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  sim::AddUnopenableProcess(L"KolvVMMgr.exe");
  EXPECT_TRUE(AnyNamedProcessUnder(engine_.paths.InstallDir(), ProductProcessNames(), 0));
  EXPECT_TRUE(NamedProcessRunningInProduct(machine_.In(L"Elsewhere"), machine_.In(L"Data"),
                                           ProductProcessNames(), 0));
  EXPECT_FALSE(AnyNamedProcessUnder(engine_.paths.InstallDir(), LauncherName(), 0));
  // The wait cannot succeed, so it must use up the whole 1200 ms timeout before it returns false.
  const std::uint64_t start = platform::GetTickCount64();
  EXPECT_FALSE(
      WaitForNamedProcessesToExit(engine_.paths.InstallDir(), ProductProcessNames(), 1200, 0));
  EXPECT_GE(platform::GetTickCount64() - start, 1200u);
  StopProcessesUnder(engine_, true);  // nothing to open, nothing ended, no failure
#endif
}

}  // namespace
}  // namespace vellmora::testing
