/*
 * Tests how the product shortcuts are created and how the compatibility launcher is removed,
 * running against the fixture's sandbox engine. Each test first lays out files, folders or faults
 * in the install, desktop and Start-menu folders, calls CreateProductShortcuts or
 * RemoveCompatibilityLauncher, and then checks the boolean result, what exists afterwards and the
 * log lines. The ordering checks show that the desktop link is saved before the Start-menu one and
 * that legacy shortcuts are removed only alongside a successful creation. The last test checks
 * that junctions and hard links planted by an ordinary user never redirect changes onto a file
 * outside the product's folders.
 */
#include "windows/product_shortcuts.h"

#include <functional>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "base/tree_removal.h"
#include "instance/instance_test.h"
#include "platform/files.h"
#include "platform/shell_link.h"
#include "support/ordinary_user.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

class ProductShortcutsTest : public InstanceTest {
 protected:
  // Both helpers join a name onto the engine's folders as they stand at call time.
  platform::Path OnDesktop(const wchar_t* name) const { return JoinPath(engine_.paths.desktop, name); }
  platform::Path InStartMenu(const wchar_t* name) const {
    return JoinPath(engine_.paths.start_menu_folder, name);
  }
};

TEST_F(ProductShortcutsTest, BothShortcutsStartThePlayerWithPie64AndReplaceTheLegacyOnes) {
  WritePlayer();
  // Only the desktop gets a legacy shortcut here, so the test checks that it is removed where it
  // exists and that nothing fails where it does not.
  ASSERT_TRUE(WriteTestFile(OnDesktop(kLegacyPie64ShortcutName), "old"));  // the Start menu has none

  ASSERT_TRUE(CreateProductShortcuts(engine_)) << LogText();
  const platform::Path player = InInstallDir(L"Vellmora.exe");
  for (const platform::Path& link : {OnDesktop(kProductShortcutName), InStartMenu(kProductShortcutName)}) {
    SCOPED_TRACE(ToUtf8(link));
    platform::ShellLink read;
    ASSERT_EQ(platform::LoadShellLinkW(link, &read), 0u);
    // Paths are compared through PathKey instead of as raw strings.
    EXPECT_EQ(PathKey(read.target), PathKey(player));
    EXPECT_EQ(read.arguments, L"--instance Pie64");
    EXPECT_EQ(PathKey(read.working_directory), PathKey(engine_.paths.InstallDir()));
    EXPECT_EQ(read.description, L"Abrir Vell Mora");
    EXPECT_EQ(read.icon_location, L"");
    // Simulated files hold no real link format, so only a real machine checks the first four bytes
    // against a fixed header.
    if (!TestMachine::IsSimulated()) {
      std::string bytes;
      ASSERT_TRUE(ReadTestFile(link, &bytes));
      EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4)) << "not a shell link file";
    }
  }
  EXPECT_FALSE(Exists(OnDesktop(kLegacyPie64ShortcutName)));
  const std::string log = LogText();
  EXPECT_NE(log.find("Vell Mora shortcuts created."), std::string::npos) << log;
  // A successful run logs no warning at all, including none from removing the legacy shortcut.
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST_F(ProductShortcutsTest, WithoutThePlayerNothingIsCreatedAndTheLegacyShortcutStays) {
  ASSERT_TRUE(WriteTestFile(OnDesktop(kLegacyPie64ShortcutName), "old"));
  // A folder at the player's path fails the player check, so creation returns false before it
  // touches either shortcut or the legacy one.
  MakeTestDirectories(InInstallDir(L"Vellmora.exe"));  // a folder of that name is no player either
  EXPECT_FALSE(CreateProductShortcuts(engine_));
  EXPECT_FALSE(Exists(OnDesktop(kProductShortcutName)));
  EXPECT_FALSE(Exists(InStartMenu(kProductShortcutName)));
  EXPECT_TRUE(Exists(OnDesktop(kLegacyPie64ShortcutName)));
  EXPECT_NE(LogText().find("Warning: Vell Mora shortcuts could not be created."), std::string::npos);
}

TEST_F(ProductShortcutsTest, ALegacyShortcutThatCannotBeRemovedIsAWarningOnly) {
  WritePlayer();
  const platform::Path stuck = InStartMenu(kLegacyPie64ShortcutName);
  // A directory at the legacy name makes the removal fail while creation still returns true; the
  // warning names the exact path.
  MakeTestDirectories(stuck);  // DeleteFileW refuses a directory
  EXPECT_TRUE(CreateProductShortcuts(engine_));
  EXPECT_NE(LogText().find("Warning: the legacy Pie64 shortcut could not be removed: " + ToUtf8(stuck)),
            std::string::npos)
      << LogText();
}

TEST_F(ProductShortcutsTest, AShortcutThatCannotBeSavedFailsTheSecondOne) {
  WritePlayer();
  // A file where the Start-menu folder belongs: its link cannot be saved.
  MakeTestDirectories(ParentPath(engine_.paths.start_menu_folder));
  // A file where the Start-menu folder belongs makes the second save fail, but the desktop link is
  // already saved by then and stays.
  ASSERT_TRUE(WriteTestFile(engine_.paths.start_menu_folder, "not a folder"));
  EXPECT_FALSE(CreateProductShortcuts(engine_));
  EXPECT_TRUE(Exists(OnDesktop(kProductShortcutName)));
  EXPECT_NE(LogText().find("Warning: Vell Mora shortcuts could not be created."), std::string::npos);
}

TEST_F(ProductShortcutsTest, AnUnreadableStatusIsRaisedNamingStatus) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  WritePlayer();
  // The injected fault makes reading the player's attributes fail with access denied.
  sim::InjectFault({"get_attributes", InInstallDir(L"Vellmora.exe"), 1, platform::kErrorAccessDenied});
  EXPECT_THROW(
      {
        try {
          CreateProductShortcuts(engine_);
        } catch (const FileSystemError& error) {
          // rfind with position 0 is a prefix test, so the message must begin with "status: ". The
          // rethrow lets EXPECT_THROW still see the exception.
          EXPECT_EQ(std::string(error.what()).rfind("status: ", 0), 0u) << error.what();
          throw;
        }
      },
      FileSystemError);
  sim::InjectFault({"get_attributes", InInstallDir(L"Vellmora-Launcher.exe"), 1,
                    platform::kErrorAccessDenied});
  // Removal reads the launcher's status the same way and raises the same error type.
  EXPECT_THROW(RemoveCompatibilityLauncher(engine_), FileSystemError);
#endif
}

TEST_F(ProductShortcutsTest, TheLauncherAndTheInstanceShortcutsAreRemoved) {
  ASSERT_TRUE(WriteTestFile(InInstallDir(L"Vellmora-Launcher.exe"), "launcher"));
  ASSERT_TRUE(WriteTestFile(OnDesktop(kLegacyInstancesShortcutName), "old"));
  MakeTestDirectories(engine_.paths.start_menu_folder);
  ASSERT_TRUE(WriteTestFile(InStartMenu(kLegacyInstancesShortcutName), "old"));
  EXPECT_TRUE(RemoveCompatibilityLauncher(engine_)) << LogText();
  EXPECT_FALSE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  EXPECT_FALSE(Exists(OnDesktop(kLegacyInstancesShortcutName)));
  EXPECT_FALSE(Exists(InStartMenu(kLegacyInstancesShortcutName)));
  EXPECT_NE(LogText().find("Engine configured for direct Vellmora startup without a compatibility "
                           "launcher."),
            std::string::npos);
  // Nothing left to remove is no failure.
  EXPECT_TRUE(RemoveCompatibilityLauncher(engine_));
}

TEST_F(ProductShortcutsTest, ALauncherFolderIsNotTouched) {
  // A directory carrying the launcher's name is not a launcher, so both it and its content stay
  // and the call returns true.
  MakeTestDirectories(InInstallDir(L"Vellmora-Launcher.exe\\keep"));
  EXPECT_TRUE(RemoveCompatibilityLauncher(engine_));
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe\\keep")));
}

TEST_F(ProductShortcutsTest, ARunningLauncherIsWaitedForAndThenLeftInPlace) {
  const std::size_t launcher = StartSleeping(InInstallDir(L"Vellmora-Launcher.exe"));
  ASSERT_TRUE(Running(launcher));
  ASSERT_TRUE(WriteTestFile(OnDesktop(kLegacyInstancesShortcutName), "old"));
  // A running launcher makes the call return false and stay in place, yet the legacy desktop
  // shortcut is still removed, which shows the parts are handled separately.
  EXPECT_FALSE(RemoveCompatibilityLauncher(engine_));
  EXPECT_TRUE(Running(launcher));
  EXPECT_TRUE(Exists(InInstallDir(L"Vellmora-Launcher.exe")));
  EXPECT_FALSE(Exists(OnDesktop(kLegacyInstancesShortcutName)));
  EXPECT_NE(LogText().find("Warning: the compatibility launcher or a legacy instance shortcut could "
                           "not be removed."),
            std::string::npos);
}

// The user may change their desktop and Start menu while the elevated installer works there:
// whatever they plant on the way, the folder or file it leads to stays as it was.
TEST_F(ProductShortcutsTest, APlantInTheUsersFoldersLeavesItsTargetAsItWas) {
  // Junctions and hard links cannot be made under Wine, so the test cannot set up its plants
  // there.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine cannot create junctions or hard links";
  WritePlayer();
  const platform::Path bait_folder = JoinPath(ParentPath(engine_.paths.InstallDir()), L"Elsewhere");
  const platform::Path bait = JoinPath(bait_folder, L"precious.txt");
  const platform::Path desktop = engine_.paths.desktop;
  const platform::Path start_menu = engine_.paths.start_menu_folder;
  const platform::Path programs = ParentPath(start_menu);
  // The folder is removed first so the junction can take its name.
  auto junction_instead_of = [&](const platform::Path& folder) {
    platform::RemoveDirectoryW(folder);
    return platform::CreateJunction(folder, bait_folder);
  };
  struct Plant {
    const char* where;
    std::function<platform::Win32Error()> make;
  };
  const Plant plants[] = {
      {"the desktop is a junction", [&] { return junction_instead_of(desktop); }},
      {"Programs is a junction", [&] { return junction_instead_of(programs); }},
      {"the Start menu's folder is a junction",
       [&] { return platform::CreateJunction(start_menu, bait_folder); }},
      {"the shortcut is a second name of another file",
       [&] { return platform::CreateHardLinkW(OnDesktop(kProductShortcutName), bait); }},
      {"the legacy shortcut is a junction",
       [&] { return platform::CreateJunction(OnDesktop(kLegacyPie64ShortcutName), bait_folder); }},
  };
  ASSERT_TRUE(MakeTestDirectories(bait_folder));
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.where);
    // The bait is rewritten each round so that every plant is judged against the same content.
    ASSERT_TRUE(WriteTestFile(bait, "someone else's"));
    // The plant is made without elevation, as the signed-in user could make it, on desktop and
    // Programs trees that are rebuilt empty for each round.
    const platform::Win32Error planted = AsOrdinaryUser([&] {
      RemoveTreeThroughHandles(desktop, OnRemovalError::kStop);
      RemoveTreeThroughHandles(programs, OnRemovalError::kStop);
      if (!MakeTestDirectories(desktop) || !MakeTestDirectories(programs)) {
        return platform::kErrorPathNotFound;
      }
      return plant.make();
    });
    ASSERT_EQ(planted, platform::kErrorSuccess);
    // The result is ignored: failing is fine here, as long as nothing outside the product's
    // folders changes.
    CreateProductShortcuts(engine_);
    std::vector<platform::DirectoryEntry> entries;
    ASSERT_EQ(platform::ListDirectory(bait_folder, &entries), platform::kErrorSuccess);
    // One entry means the bait file alone, so nothing was created inside or removed from the bait
    // folder through the plant.
    ASSERT_EQ(entries.size(), 1u) << "something was made or removed through the plant";
    std::string content;
    ASSERT_TRUE(ReadTestFile(bait, &content));
    EXPECT_EQ(content, "someone else's");
  }
}

}  // namespace
}  // namespace vellmora::testing
