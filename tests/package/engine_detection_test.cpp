// The installed-Engine and registered-installation probes against an Engine installed by hand
// from the forge's payload: its files, its registry values and its "tag.txt".
#include <gtest/gtest.h>

#include <functional>

#include "../app/app_test.h"
#include "base/installation_probes.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "forge/forge.h"
#include "platform/files.h"
#include "support/fixture_path.h"
#include "support/log_cursor.h"

namespace vellmora::testing {
namespace {

// Fixture that gives each case a hand-made installation of its own: PathsIn picks a separate tree,
// and InstallByHand lays out the forge's files and then calls Register for the registry values.
// Each test can therefore start from a state both probes accept and change one thing.
class EngineDetectionTest : public AppTest {
 protected:
  // Paths of one installation inside the sandbox, so that each case has a tree of its own.
  InstallPaths PathsIn(const std::wstring& name) {
    // Every path hangs off machine_.In(name), so cases with different names never share files. The
    // product key in the registry is shared, though, which is why the loops delete the registry
    // tree before each case.
    const Path base = machine_.In(name);
    InstallPaths paths;
    // install_base is the Disk folder and data_base sits inside it, while program_files,
    // program_data and the rest sit beside it under base. The probes and the forge work from
    // InstallDir() and DataDir() of this struct.
    paths.install_base = JoinPath(base, L"Disk");
    paths.data_base = JoinPath(paths.install_base, L"ProgramData");
    paths.program_files = JoinPath(base, L"Program Files");
    paths.program_data = JoinPath(base, L"ProgramData");
    paths.local_app_data = JoinPath(base, L"Local");
    paths.user_profile = JoinPath(base, L"Profile");
    paths.desktop = JoinPath(base, L"Desktop");
    paths.start_menu_folder = JoinPath(base, L"Programs\\Vellmora");
    return paths;
  }

  // The cache folder the installed-Engine probe checks. The cases below delete it, replace it with
  // a file, strip its named files or, in the junction test, move it away.
  static Path QmlCacheOf(const InstallPaths& paths) {
    return JoinPath(paths.local_app_data, L"DO-Rarari_ovm5\\cache\\qmlcache");
  }

  // The Engine's files from the forge and the registry values the Engine procedure writes.
  static void InstallByHand(const InstallPaths& paths,
                            const forge::PackageOptions& options = SmallEngine()) {
    // The forge takes the three directories in this order: install, data, local app data. Each is
    // converted with FixturePath first.
    forge::InstalledEngineDirs dirs{FixturePath(paths.InstallDir()), FixturePath(paths.DataDir()),
                                    FixturePath(paths.local_app_data)};
    // ASSERT_TRUE in this void helper ends only the helper on failure, not the calling test.
    ASSERT_TRUE(MakeTestDirectories(paths.local_app_data));
    std::string error;
    // The forge's error text goes into the failure message, so a layout failure says why.
    ASSERT_TRUE(forge::LayOutInstalledEngine(options, dirs, &error)) << error;
    // The values are registered only after the files were laid out, so a layout failure returns
    // before any registration is written.
    Register(paths);
  }

  static void Register(const InstallPaths& paths) {
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                    L"PackageReleaseVersion", L"3.9.1.0"));
    ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ComIdentityVersion",
                                   4));
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir",
                                    paths.InstallDir()));
    ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"DataDir",
                                    paths.DataDir()));
  }

  // A payload of 64 * 1024 = 65536 bytes keeps the laid-out files small. Every other option keeps
  // its default.
  static forge::PackageOptions SmallEngine() {
    forge::PackageOptions options;
    options.payload_bytes = 64 * 1024;
    return options;
  }

  // Both helpers answer true only on success, so the case lambdas can return them directly as "the
  // case was prepared".
  static bool Delete(const Path& path) { return platform::DeleteFileW(path) == platform::kErrorSuccess; }
  // Always writes a string value. This is how the "COM identity version as text" case replaces the
  // DWORD with text.
  static bool SetString(const wchar_t* name, const std::wstring& value) {
    return WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, value);
  }
};

// Baseline: a complete hand-made installation satisfies both probes, which every negative case
// below relies on.
TEST_F(EngineDetectionTest, EngineInstalledByHandIsRecognised) {
  InstallerEngine engine;
  engine.paths = PathsIn(L"complete");
  InstallByHand(engine.paths);
  EXPECT_TRUE(IsCurrentEngineInstalled(engine));
  EXPECT_TRUE(HasRegisteredInstallation(engine));
}

// One way to break an otherwise complete installation. name feeds SCOPED_TRACE so a failure names
// its case.
struct MissingPiece {
  const char* name;
  std::function<bool(const InstallPaths&)> take_away;  // false: the case could not be prepared
};

TEST_F(EngineDetectionTest, EachMissingPieceMeansNotInstalled) {
  // Builds a take_away that deletes one named file from the install folder and reports whether the
  // delete succeeded.
  auto in_install = [](const wchar_t* name) {
    return [name](const InstallPaths& p) { return Delete(JoinPath(p.InstallDir(), name)); };
  };
  // The cases cover the registry values, the installed manifest, the cache folder and its two
  // named files, each file of the install folder, the executable's file and product versions, and
  // tag.txt. The "invalid paths" entry changes nothing on disk; its change is applied in the loop.
  const MissingPiece cases[] = {
      {"invalid paths", [](const InstallPaths&) { return true; }},
      {"release value missing",
       [](const InstallPaths&) {
         // The value exists because Register wrote it just before, so deleting it is expected to
         // succeed.
         return DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey,
                                    L"PackageReleaseVersion");
       }},
      {"release value with a trailing blank",
       [](const InstallPaths&) { return SetString(L"PackageReleaseVersion", L"3.9.1.0 "); }},
      {"older release value",
       [](const InstallPaths&) { return SetString(L"PackageReleaseVersion", L"3.9.0.0"); }},
      {"COM identity version 3",
       [](const InstallPaths&) {
         return WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"ComIdentityVersion",
                                   3);
       }},
      {"COM identity version as text",
       [](const InstallPaths&) { return SetString(L"ComIdentityVersion", L"4"); }},
      {"installed manifest missing",
       [](const InstallPaths& p) {
         return Delete(JoinPath(p.DataDir(), L"installed-engine-package-manifest.json"));
       }},
      {"installed manifest of an instance",
       [](const InstallPaths& p) {
         // Writes an instance-kind manifest over the engine's. The file is present but of the
         // wrong kind, so presence alone must not satisfy the probe.
         forge::PackageOptions instance;
         instance.kind = forge::PackageKind::kInstance;
         return WriteTestFile(JoinPath(p.DataDir(), L"installed-engine-package-manifest.json"),
                              forge::ManifestText(instance));
       }},
      {"QML cache folder missing",
       [](const InstallPaths& p) {
         // RemoveTestTree's result is not checked, so this case always reports itself prepared.
         RemoveTestTree(QmlCacheOf(p));
         return true;
       }},
      {"QML cache folder is a file",
       [](const InstallPaths& p) {
         // Leaves a file where the probe expects a folder.
         RemoveTestTree(QmlCacheOf(p));
         return WriteTestFile(QmlCacheOf(p), "not a folder");
       }},
      {"Vellmora.exe", in_install(L"Vellmora.exe")},
      {"ProductLogo.ico", in_install(L"ProductLogo.ico")},
      {"VLCore.dll", in_install(L"VLCore.dll")},
      {"KolvVMM.dll", in_install(L"KolvVMM.dll")},
      {"libOpenglRender.dll", in_install(L"libOpenglRender.dll")},
      {"VLMServ.exe", in_install(L"VLMServ.exe")},
      {"KolvC.dll", in_install(L"KolvC.dll")},
      {"KolvProxyStub.dll", in_install(L"KolvProxyStub.dll")},
      {"VLMServ.exe is a folder",
       [](const InstallPaths& p) {
         // Replaces the file with a directory of the same name, so the probe must check the
         // entry's kind and not only that the name exists.
         return Delete(JoinPath(p.InstallDir(), L"VLMServ.exe")) &&
                MakeTestDirectories(JoinPath(p.InstallDir(), L"VLMServ.exe"));
       }},
      {"VellmoraOX.conf",
       [](const InstallPaths& p) { return Delete(JoinPath(p.DataDir(), L"VellmoraOX.conf")); }},
      {"Vellmora.exe of another release",
       [](const InstallPaths& p) {
         forge::PackageOptions older = SmallEngine();
         older.file_version = "3.9.0.0";
         RemoveTestTree(p.InstallDir());
         return forge::LayOutInstalledEngine(
             older, {FixturePath(p.InstallDir()), FixturePath(p.DataDir()), FixturePath(p.local_app_data)},
             nullptr);
       }},
      {"Vellmora.exe with another product version",
       [](const InstallPaths& p) {
         forge::PackageOptions older = SmallEngine();
         older.product_version = "3.9.1.1";
         RemoveTestTree(p.InstallDir());
         return forge::LayOutInstalledEngine(
             older, {FixturePath(p.InstallDir()), FixturePath(p.DataDir()), FixturePath(p.local_app_data)},
             nullptr);
       }},
      {"first named cache file",
       [](const InstallPaths& p) {
         // Deleting either named cache file on its own must make the probe answer false.
         return Delete(JoinPath(QmlCacheOf(p), L"08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc"));
       }},
      {"second named cache file",
       [](const InstallPaths& p) {
         return Delete(JoinPath(QmlCacheOf(p), L"755080695C2EB9FE522A948F55FB7FB092A25767.qmlc"));
       }},
      {"only the two named cache files",
       [](const InstallPaths& p) {
         // Keeps the two named files, deletes every other entry, then adds a folder named
         // folder.qmlc. The probe must answer false for a cache holding just those two files plus
         // a folder with a cache-file suffix.
         std::vector<platform::DirectoryEntry> entries;
         if (platform::ListDirectory(QmlCacheOf(p), &entries) != platform::kErrorSuccess) return false;
         for (const auto& entry : entries) {
           // Names are compared without regard to letter case, so the two kept files are
           // recognised whatever case they were written in.
           if (!EqualsIgnoringCase(entry.name, std::wstring(L"08523e4e67271599f5bb2e57c07b4108dc314c3d.qmlc")) &&
               !EqualsIgnoringCase(entry.name, std::wstring(L"755080695C2EB9FE522A948F55FB7FB092A25767.qmlc")) &&
               !Delete(JoinPath(QmlCacheOf(p), entry.name))) {
             return false;
           }
         }
         return MakeTestDirectories(JoinPath(QmlCacheOf(p), L"folder.qmlc"));
       }},
      {"tag.txt", in_install(L"tag.txt")},
      {"tag.txt of the original edition",
       [](const InstallPaths& p) { return WriteTestFile(JoinPath(p.InstallDir(), L"tag.txt"), "_kta5\r\n"); }},
      {"tag.txt of four bytes",
       [](const InstallPaths& p) { return WriteTestFile(JoinPath(p.InstallDir(), L"tag.txt"), "_ovm"); }},
  };
  // Gives each case its own tree: case0, case1 and so on.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wipes the shared registry tree so values altered by the previous case cannot leak into this
    // one.
    DeleteRegistryTree(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin");
    InstallerEngine engine;
    engine.paths = PathsIn(L"case" + std::to_wstring(index++));
    InstallByHand(engine.paths);
    // Each case first shows the fresh installation is recognised, so a false answer afterwards is
    // due only to the piece taken away.
    ASSERT_TRUE(IsCurrentEngineInstalled(engine)) << "before taking the piece away";
    // A failed preparation stops the whole test rather than letting a case pass without having
    // changed anything.
    ASSERT_TRUE(c.take_away(engine.paths));
    // The "invalid paths" case alters the in-memory paths instead of the disk. An empty
    // start_menu_folder must make the probe answer false even though every file and value is
    // present.
    if (std::string(c.name) == "invalid paths") engine.paths.start_menu_folder.clear();
    EXPECT_FALSE(IsCurrentEngineInstalled(engine));
  }
}

// Contrasts with the "tag.txt of four bytes" case: the five-byte text written here is accepted
// where its four-byte prefix was refused.
TEST_F(EngineDetectionTest, TagOfFiveBytesIsEnough) {
  InstallerEngine engine;
  engine.paths = PathsIn(L"tag");
  InstallByHand(engine.paths);
  ASSERT_TRUE(WriteTestFile(JoinPath(engine.paths.InstallDir(), L"tag.txt"), "_ovm5"));
  EXPECT_TRUE(IsCurrentEngineInstalled(engine));
}

// Moves the cache folder away and puts a junction to it at the old path. The contents look
// complete through the junction, but the probe must still refuse it.
TEST_F(EngineDetectionTest, QmlCacheJunctionIsNotAnInstallation) {
  InstallerEngine engine;
  engine.paths = PathsIn(L"junction");
  InstallByHand(engine.paths);
  const Path cache = QmlCacheOf(engine.paths);
  const Path moved = machine_.In(L"real-qmlcache");
  // Moving the folder out frees its name for the junction.
  ASSERT_EQ(platform::MoveFileExW(cache, moved, 0), platform::kErrorSuccess);
  platform::Win32Error created = platform::CreateJunction(cache, moved);
  // Systems that cannot create junctions skip the test instead of failing it.
  if (created == platform::kErrorNotSupported) GTEST_SKIP() << "this system cannot create junctions";
  ASSERT_EQ(created, platform::kErrorSuccess);
  EXPECT_FALSE(IsCurrentEngineInstalled(engine));
}

TEST_F(EngineDetectionTest, UnreadableCacheFolderAnswersFalseWithOneLine) {
  // The #if below keeps the sim:: calls out of builds without the simulated platform.
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  InstallerEngine engine;
  engine.paths = PathsIn(L"denied");
  InstallByHand(engine.paths);
  const Path cache = QmlCacheOf(engine.paths);
  LogCursor log;
  // Injects an access-denied failure into get_attributes on the cache path. The expected log line
  // shows it as Windows error 5.
  sim::InjectFault({"get_attributes", cache, 1, platform::kErrorAccessDenied});
  EXPECT_FALSE(IsCurrentEngineInstalled(engine));
  // Exactly one new line, naming the path and the error code.
  EXPECT_EQ(log.NewLines(), std::vector<std::string>{
                                "Installation probe: the QML cache folder " + ToUtf8(cache) +
                                " could not be read (Windows error 5); the Engine counts as not "
                                "installed."});

  // Once the faults are cleared and the folder is deleted, the probe still answers false but logs
  // nothing. log.Skip() first drops any lines written in between.
  sim::ClearFaults();
  RemoveTestTree(cache);
  log.Skip();
  EXPECT_FALSE(IsCurrentEngineInstalled(engine));
  EXPECT_TRUE(log.NewLines().empty()) << "a missing folder is an ordinary answer";
#endif
}

// One change to a hand-made installation, and whether HasRegisteredInstallation should still
// answer true afterwards.
struct RegisteredCase {
  const char* name;
  std::function<bool(const InstallPaths&)> change;
  bool registered;
};

TEST_F(EngineDetectionTest, RegisteredInstallation) {
  // Appends the given suffixes to the registered paths. In the first case below, L"\\\\" is two
  // backslashes.
  auto registered_as = [](std::wstring install_suffix, std::wstring data_suffix) {
    return [=](const InstallPaths& p) {
      return SetString(L"InstallDir", p.InstallDir() + install_suffix) &&
             SetString(L"DataDir", p.DataDir() + data_suffix);
    };
  };
  // The cases show what is tolerated: trailing separators, other letter case, and the other
  // edition's file names. They also show what is refused: a missing DataDir, an InstallDir
  // elsewhere or renamed, a path without a drive, a missing player or configuration, and a missing
  // install folder.
  const RegisteredCase cases[] = {
      {"as installed", [](const InstallPaths&) { return true; }, true},
      {"trailing separators", registered_as(L"\\\\", L"/"), true},
      {"other letter case",
       [](const InstallPaths& p) {
         return SetString(L"InstallDir", ToLowerCase(p.InstallDir())) &&
                SetString(L"DataDir", ToLowerCase(p.DataDir()));
       },
       true},
      {"original edition's files",
       [](const InstallPaths& p) {
         // Renames the executable and the configuration to the other edition's names. The expected
         // answer is still true, so the probe accepts either set of names.
         return platform::MoveFileExW(JoinPath(p.InstallDir(), L"Vellmora.exe"),
                                      JoinPath(p.InstallDir(), L"DO-Rarari.exe"), 0) == 0 &&
                platform::MoveFileExW(JoinPath(p.DataDir(), L"VellmoraOX.conf"),
                                      JoinPath(p.DataDir(), L"pellucador.conf"), 0) == 0;
       },
       true},
      {"no DataDir value",
       [](const InstallPaths&) {
         return DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, L"DataDir");
       },
       false},
      {"InstallDir elsewhere",
       [](const InstallPaths& p) { return SetString(L"InstallDir", JoinPath(p.user_profile, L"Vellmora")); },
       false},
      {"InstallDir not named Vellmora",
       [](const InstallPaths& p) { return SetString(L"InstallDir", p.InstallDir() + L"2"); }, false},
      {"not a drive path",
       [](const InstallPaths& p) { return SetString(L"DataDir", p.DataDir().substr(2)); }, false},
      {"no player",
       [](const InstallPaths& p) { return Delete(JoinPath(p.InstallDir(), L"Vellmora.exe")); }, false},
      {"no configuration",
       [](const InstallPaths& p) { return Delete(JoinPath(p.DataDir(), L"VellmoraOX.conf")); }, false},
      {"install folder missing",
       [](const InstallPaths& p) {
         // Deletes the whole install folder while the registry still points at it.
         RemoveTestTree(p.InstallDir());
         return true;
       },
       false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Same reset as in the missing-piece loop.
    DeleteRegistryTree(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin");
    InstallerEngine engine;
    engine.paths = PathsIn(L"registered" + std::to_wstring(index++));
    InstallByHand(engine.paths);
    // Unlike the missing-piece loop, the fresh state is not checked first; the "as installed" case
    // covers that.
    ASSERT_TRUE(c.change(engine.paths));
    EXPECT_EQ(HasRegisteredInstallation(engine), c.registered);
  }
}

// Applies the junction trick to the install folder itself: the registered path is a junction to
// the real folder.
TEST_F(EngineDetectionTest, RegisteredInstallFolderThatIsAJunctionIsRefused) {
  InstallerEngine engine;
  engine.paths = PathsIn(L"junction-install");
  InstallByHand(engine.paths);
  const Path moved = machine_.In(L"real-install");
  ASSERT_EQ(platform::MoveFileExW(engine.paths.InstallDir(), moved, 0), platform::kErrorSuccess);
  platform::Win32Error created = platform::CreateJunction(engine.paths.InstallDir(), moved);
  if (created == platform::kErrorNotSupported) GTEST_SKIP() << "this system cannot create junctions";
  ASSERT_EQ(created, platform::kErrorSuccess);
  EXPECT_FALSE(HasRegisteredInstallation(engine));
}

// What a registered installation on C: means for the destination: C: stays selectable, D: is
// refused until the product is removed.
TEST_F(EngineDetectionTest, RegisteredInstallationKeepsTheDestinationDisk) {
  // Uses real paths on C: instead of the sandbox. Cleanup's destructor therefore removes them on
  // every way out of the test, including an ASSERT failure.
  const Path install_dir = L"C:\\Vellmora";
  const Path data_dir = L"C:\\ProgramData\\Vellmora";
  struct Cleanup {
    Path install_dir, data_dir;
    ~Cleanup() {
      RemoveTestTree(install_dir);
      RemoveTestTree(data_dir);
    }
  } cleanup{install_dir, data_dir};
  ASSERT_TRUE(MakeAdministratorsDirectory(install_dir));
  ASSERT_TRUE(MakeAdministratorsDirectory(data_dir));
  // Only the player and the configuration are created, with no forge payload. This is enough for a
  // registration but not for a complete Engine.
  ASSERT_TRUE(WriteTestFile(JoinPath(install_dir, L"Vellmora.exe"), "player"));
  ASSERT_TRUE(WriteTestFile(JoinPath(data_dir, L"VellmoraOX.conf"), "klv.x=1\r\n"));
  ASSERT_TRUE(SetString(L"InstallDir", install_dir));
  ASSERT_TRUE(SetString(L"DataDir", data_dir));

  InstallerEngine engine;
  // A default-constructed engine probes its own default paths. Its snapshot sees the registration
  // traces but does not count the Engine as installed.
  InstallerSnapshot snapshot = engine.TakeSnapshot();
  EXPECT_TRUE(snapshot.installation_traces);
  EXPECT_FALSE(snapshot.engine_installed);
  EXPECT_EQ(snapshot.stage_title, "Ready to install");

  LogCursor log;
  // D: is refused while the registration exists, and exactly one log line names the request.
  EXPECT_FALSE(engine.SelectDestination("D:"));
  EXPECT_EQ(log.NewLines(), std::vector<std::string>{
                                "DRIVE REJECTED: remove the existing Vellmora installation before "
                                "selecting another disk; requested=D:"});
  // The refused request leaves install_base on C:, which PathKey reports in lower case as c:\.
  EXPECT_EQ(PathKey(engine.paths.install_base), L"c:\\");
  // C: stays selectable, and the stage detail then names the registered install folder.
  ASSERT_TRUE(engine.SelectDestination("C:"));
  EXPECT_EQ(engine.TakeSnapshot().stage_detail,
            "Existing Vellmora installation: " + ToUtf8(engine.paths.InstallDir()));
}

// Lays out the Engine at the default paths of one engine object. A second default object then sees
// it: both snapshot flags are set and the stage title names it.
TEST_F(EngineDetectionTest, InstalledEngineNamesItselfInTheStageLine) {
  REQUIRE_SIMULATED_MACHINE();
  InstallerEngine defaults;
  InstallByHand(defaults.paths);
  InstallerEngine engine;
  InstallerSnapshot snapshot = engine.TakeSnapshot();
  EXPECT_TRUE(snapshot.engine_installed);
  EXPECT_TRUE(snapshot.installation_traces);
  EXPECT_EQ(snapshot.stage_title, "Vellmora Engine installed; Pie64 available");
}

}  // namespace
}  // namespace vellmora::testing
