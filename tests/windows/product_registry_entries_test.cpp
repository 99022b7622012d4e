/*
 * Tests WriteProductRegistryEntries. It writes the product key and the engine namespace key under
 * both hives, and the uninstall entry under the local machine only. It also keeps one copy of the
 * installer in a Setup- folder under program data for that entry to start. The fixture fixes the
 * port, the local app data path and both machine identifiers, so every expected value is known,
 * and it reads the uninstall string back to find the copy. Simulated faults stop a pass at a
 * write, a registry set or a deletion, and the next pass must remove any copy no entry names, but
 * only when the folder proves to be the installer's own.
 */
#include "windows/product_registry_entries.h"

#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "support/log_cursor.h"
#include "support/ordinary_user.h"
#include "base/product_registry_key.h"
#include "windows/installer_copy.h"
#include "windows/windows_test.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace vellmora::testing {
namespace {

// Written as MachineID and USER_GUID; the second identifier is written as VersionMachineID.
constexpr const wchar_t* kMachineId = L"5A0C1E4B-9D3F-4E21-8B7A-0F6D2C9E1A33";
constexpr const wchar_t* kVersionMachineId = L"C3F1B2A0-7E6D-4C5B-9A8F-1E2D3C4B5A69";

class ProductRegistryEntriesTest : public WindowsTest {
 protected:
  ProductRegistryEntriesTest() {
    // The port lands in the product key as AdbPort, REG_DWORD:5571.
    engine_.adb_port = 5571;
    local_app_data_ = machine_.In(L"C\\Users\\ana\\AppData\\Local\\DO-Rarari_ovm5");
    UseRunningExecutableAsInstaller();
  }
  // Every pass uses the same identifiers and local app data path, so repeated passes can be
  // compared value for value.
  bool Write() {
    return WriteProductRegistryEntries(engine_, kMachineId, kVersionMachineId, local_app_data_);
  }
  // The installer copy the uninstall entry starts; empty when the entry names none.
  static platform::Path InstallerCopy() {
    std::wstring command;
    if (!ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                            &command) ||
        command.size() < 2) {
      return {};
    }
    // UninstallString is the copy's path in quotes, so dropping the first and last characters
    // leaves the bare path. A value shorter than two characters, or no value at all, gives an
    // empty path.
    return command.substr(1, command.size() - 2);
  }
  // The names of the copies' folders in the installer folder.
  std::vector<std::wstring> CopyFolders() const {
    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(JoinPath(engine_.paths.program_data, L"Vellmora-Installer"), &entries);
    std::vector<std::wstring> names;
    for (const platform::DirectoryEntry& entry : entries) {
      // Only entries whose names start with Setup- count as copies; anything else in the folder is
      // ignored.
      if (entry.name.rfind(L"Setup-", 0) == 0) names.push_back(entry.name);
    }
    return names;
  }
  // Install paths are written with a trailing backslash, while DataDir is compared exactly as the
  // paths give it.
  std::wstring InstallDirText() const { return engine_.paths.InstallDir() + L"\\"; }
  std::wstring DataDir() const { return engine_.paths.DataDir(); }

  RegistryValues ExpectedProductValues() const {
    // The sixteen product values, in the order they are expected to enumerate. Sixteen is also the
    // first term of the refused-hive count below.
    return {
        {L"ProductName", L"REG_SZ:Vellmora"},
        {L"InstallDir", L"REG_SZ:" + InstallDirText()},
        {L"DataDir", L"REG_SZ:" + DataDir()},
        {L"LocalAppDataDir", L"REG_SZ:" + local_app_data_},
        {L"RuntimeDir", L"REG_SZ:" + InstallDirText()},
        {L"EngineTag", L"REG_SZ:_ovm5"},
        {L"ProtectedCoreTag", L"REG_SZ:_kta5"},
        {L"PackageReleaseVersion", L"REG_SZ:3.9.1.0"},
        {L"DisplayVersion", L"REG_SZ:3.9.1.0 P64"},
        {L"EnginePackageUrl",
         L"REG_SZ:https://packages.vellmora.com/3.9.1.1/Vellmora-Engine-3.9.1.0.rar"},
        {L"InstancePackageUrl",
         L"REG_SZ:https://packages.vellmora.com/3.9.1.1/Vellmora-InstanceP64-3.9.1.0.rar"},
        {L"InstallationScope", L"REG_SZ:VellmoraOnly"},
        {L"VirtualizationBackend", L"REG_SZ:WHPX"},
        {L"MachineID", std::wstring(L"REG_SZ:") + kMachineId},
        {L"VersionMachineID", std::wstring(L"REG_SZ:") + kVersionMachineId},
        {L"AdbPort", L"REG_DWORD:5571"},
    };
  }
  RegistryValues ExpectedEngineNamespaceValues() const {
    // The eight namespace values, the second term of that count. The current user's copy gets
    // MiCampaignJson appended last.
    return {
        {L"LogDir", L"REG_SZ:" + DataDir() + L"\\Logs\\"},
        {L"DataDir", L"REG_SZ:" + DataDir() + L"\\Engine\\"},
        {L"InstallDir", L"REG_SZ:" + InstallDirText()},
        {L"UserDefinedDir", L"REG_SZ:" + DataDir()},
        {L"USER_GUID", std::wstring(L"REG_SZ:") + kMachineId},
        {L"Version", L"REG_SZ:3.9.1.0 P64"},
        // An empty text reads as absent, but it is stored as a string.
        {L"CampaignJson", L"REG_SZ:"},
        {L"IsUpgrade", L"REG_DWORD:0"},
    };
  }

  std::wstring local_app_data_;
};

TEST_F(ProductRegistryEntriesTest, WritesEveryValueInItsOrderUnderBothRoots) {
  ASSERT_TRUE(Write());
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kProductKey),
            AsEnumerated(ExpectedProductValues()));
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kProductKey),
            AsEnumerated(ExpectedProductValues()));
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kEngineNamespaceKey),
            AsEnumerated(ExpectedEngineNamespaceValues()));
  RegistryValues user_namespace = ExpectedEngineNamespaceValues();
  user_namespace.emplace_back(L"MiCampaignJson", L"REG_SZ:{}");
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kEngineNamespaceKey),
            AsEnumerated(user_namespace));
  // The copy must exist, since both uninstall commands name it.
  const platform::Path copy = InstallerCopy();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kUninstallKey),
            AsEnumerated({
                {L"DisplayName", L"REG_SZ:Vellmora"},
                {L"DisplayVersion", L"REG_SZ:3.9.1.0 P64"},
                {L"Publisher", L"REG_SZ:Vellmora"},
                {L"InstallLocation", L"REG_SZ:" + InstallDirText()},
                {L"DisplayIcon", L"REG_SZ:" + engine_.paths.InstallDir() + L"\\Vellmora.exe,0"},
                {L"NoModify", L"REG_DWORD:1"},
                {L"NoRepair", L"REG_DWORD:1"},
                {L"UninstallString", L"REG_SZ:\"" + copy + L"\""},
                {L"QuietUninstallString", L"REG_SZ:\"" + copy + L"\" --uninstall"},
            }));
  // The copy sits in its own folder directly under program data's installer folder, so its
  // grandparent is that folder.
  EXPECT_EQ(ParentPath(ParentPath(copy)),
            JoinPath(engine_.paths.program_data, L"Vellmora-Installer"));
  EXPECT_NE(platform::GetFileAttributesW(copy), platform::kInvalidFileAttributes);
  // The uninstall entry is written to the local machine only.
  EXPECT_TRUE(ValuesOf(RegistryRoot::kCurrentUser, kUninstallKey).empty());
  EXPECT_EQ(LogText(), "[+] Independent Vellmora registry entries were created\n");
}

// An upgrade over an older installation: the obsolete driver values go, the record from which the
// uninstall restores the side-by-side edition's driver stays, and a second pass changes nothing.
TEST_F(ProductRegistryEntriesTest, AnUpgradeDropsTheDriverValuesButKeepsTheForeignDriverRecord) {
  // Obsolete driver values are planted under both hives. The driver record, its start type and
  // whether the driver was running, goes under the local machine only.
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    ASSERT_TRUE(WriteRegistryString(root, kProductKey, L"DriverService", L"PellucadorDrv_ovm5"));
    ASSERT_TRUE(WriteRegistryString(root, kProductKey, L"DriverImage", L"D:\\x\\KolvDrv_ovm5.sys"));
  }
  ASSERT_TRUE(
      WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"OriginalDriverStartType", 2));
  ASSERT_TRUE(
      WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"OriginalDriverWasRunning", 1));
  ASSERT_TRUE(Write());
  RegistryValues first = ValuesOf(RegistryRoot::kLocalMachine, kProductKey);
  ASSERT_TRUE(Write());
  // A second pass leaves the values unchanged, order included.
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kProductKey), first);

  // The kept record comes first, ahead of the values the pass writes. The driver service and image
  // values are gone from both hives.
  RegistryValues expected = {{L"OriginalDriverStartType", L"REG_DWORD:2"},
                             {L"OriginalDriverWasRunning", L"REG_DWORD:1"}};
  for (const auto& value : ExpectedProductValues()) expected.push_back(value);
  EXPECT_EQ(first, AsEnumerated(expected));
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kProductKey),
            AsEnumerated(ExpectedProductValues()));
}

// Each pass keeps one copy of the installer: the one its entry names.
TEST_F(ProductRegistryEntriesTest, ASecondPassNamesANewCopyAndRemovesTheEarlierOne) {
  ASSERT_TRUE(Write());
  const platform::Path first = InstallerCopy();
  ASSERT_TRUE(Write());
  const platform::Path second = InstallerCopy();
  ASSERT_FALSE(second.empty());
  // Each pass makes a new folder, and the first copy's whole folder is gone, not only its file.
  EXPECT_NE(first, second);
  EXPECT_EQ(platform::GetFileAttributesW(ParentPath(first)), platform::kInvalidFileAttributes);
  EXPECT_NE(platform::GetFileAttributesW(second), platform::kInvalidFileAttributes);
  EXPECT_EQ(LogText(), "[+] Independent Vellmora registry entries were created\n"
                       "[+] Independent Vellmora registry entries were created\n");
}

TEST_F(ProductRegistryEntriesTest, NoCopyOfTheInstallerFailsThePassWithoutAnUninstallString) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // The first write of the temporary installer copy fails with a full disk, so no copy is made.
  sim::InjectFault({"write", L"*\\VellmoraSetup.exe.vellmora.tmp", 1, platform::kErrorDiskFull});
  EXPECT_FALSE(Write());
  EXPECT_EQ(InstallerCopy(), L"");
  // Seven uninstall values still land: all but the two command strings, which need a copy to name.
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kUninstallKey).size(), 7u);
  const std::string text = LogText();
  EXPECT_EQ(text.rfind("Could not keep a copy of the installer for the uninstall entry: ", 0), 0u)
      << text;
  // The injected disk-full error shows in the log as Windows error 112.
  EXPECT_NE(text.find(" (Windows error 112: "), std::string::npos) << text;
  EXPECT_NE(text.find("\n[-] Failed to create the independent Vellmora registry entries.\n"),
            std::string::npos);
#endif
}

TEST_F(ProductRegistryEntriesTest, ARefusedMachineHiveStillWritesTheUserValues) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // Without elevation, every write under the local machine is refused, while the current user's
  // writes go on.
  sim::SetElevated(false);
  LogCursor log;
  EXPECT_FALSE(Write());
  sim::SetElevated(true);

  RegistryValues user_namespace = ExpectedEngineNamespaceValues();
  user_namespace.emplace_back(L"MiCampaignJson", L"REG_SZ:{}");
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kProductKey),
            AsEnumerated(ExpectedProductValues()));
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kEngineNamespaceKey),
            AsEnumerated(user_namespace));
  EXPECT_TRUE(ValuesOf(RegistryRoot::kLocalMachine, kProductKey).empty());
  EXPECT_TRUE(ValuesOf(RegistryRoot::kLocalMachine, kUninstallKey).empty());

  // One line per refused write; deleting from a key that does not exist is no failure. The
  // record of the installer's copy, which must be on disk before the copy's folder exists, is
  // refused too, so there is no copy and no uninstall command to write.
  std::vector<std::string> failures;
  for (const std::string& line : log.NewLines()) {
    if (line.rfind("REGISTRY FAILURE: ", 0) == 0) failures.push_back(line);
  }
  // 16 product values, 8 namespace values, the 7 uninstall values written without a copy and the
  // one record of the unfinished copy make 32 refused writes, each logged once.
  EXPECT_EQ(failures.size(), 16u + 8u + 7u + 1u);
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(
      failures.front(),
      "REGISTRY FAILURE: action=create/open string, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
      "value=ProductName, win32Error=5.");
  ASSERT_GE(failures.size(), 2u);
  // The second-to-last failure is NoRepair, the seventh and last uninstall value written when no
  // copy exists. The failure for the record of the copy comes after it.
  EXPECT_EQ(
      failures[failures.size() - 2],
      "REGISTRY FAILURE: action=create/open DWORD, root=HKLM, key=SOFTWARE\\Microsoft\\Windows\\"
      "CurrentVersion\\Uninstall\\Ostrevin Vellmora, value=NoRepair, win32Error=5.");
  EXPECT_EQ(failures.back(),
            "REGISTRY FAILURE: action=create/open string, root=HKLM, key=SOFTWARE\\Ostrevin\\"
            "Vellmora, value=UnfinishedInstallerCopies, win32Error=5.");
  std::vector<platform::DirectoryEntry> copies;
  platform::ListDirectory(JoinPath(engine_.paths.program_data, L"Vellmora-Installer"), &copies);
  // No copy's folder was made, since the copy's record could not be written first.
  EXPECT_TRUE(copies.empty());
  const std::string text = LogText();
  EXPECT_EQ(text.rfind("Could not keep a copy of the installer for the uninstall entry: ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" (its record could not be written to the product key).\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n[-] Failed to create the independent Vellmora registry entries.\n"),
            std::string::npos);
#endif
}

// The crash sweep's reinstall points 583 (the copy half written) and 587 (the uninstall string
// not yet set), and its power cuts after them, which lose the unflushed string, and its Pie64
// repair point 224 (the entry names the new copy, the earlier one is not gone yet): a run stopped
// there left a Setup-<GUID> folder that no uninstall entry named, and no later run removed it.
// The stop at the quiet string is the entry naming the new copy before it is on disk.
TEST_F(ProductRegistryEntriesTest, ACopyLeftByAStoppedPassGoesWithTheNextPass) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  struct Stop {
    const char* kind;
    const wchar_t* pattern;
    int nth;
  };
  // The stops are the first write of the temporary copy; the eighth and ninth sets under the
  // uninstall key, which are UninstallString and QuietUninstallString in the order the first test
  // expects; and the deletion of the earlier copy.
  for (const Stop& stop :
       {Stop{"write", L"*\\VellmoraSetup.exe.vellmora.tmp", 1},
        Stop{"reg_set", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*", 8},
        Stop{"reg_set", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*", 9},
        Stop{"delete_file", L"*\\Setup-*\\VellmoraSetup.exe", 1}}) {
    SCOPED_TRACE(stop.kind);
    // A complete pass runs first, so the stopped pass has an earlier copy to replace and leaves a
    // second folder.
    ASSERT_TRUE(Write());
    sim::InjectFault({stop.kind, stop.pattern, stop.nth, sim::kFaultThrow});
    EXPECT_THROW(Write(), std::runtime_error);
    sim::ClearFaults();
    EXPECT_EQ(CopyFolders().size(), 2u) << "the stopped pass left a copy";

    // The next pass must end with only the copy its entry names, on disk, and with no record of
    // unfinished copies.
    ASSERT_TRUE(Write()) << LogText();
    // The last component of the copy's parent is its Setup- folder's name.
    EXPECT_EQ(CopyFolders(), std::vector<std::wstring>{LastComponent(ParentPath(InstallerCopy()))});
    EXPECT_NE(platform::GetFileAttributesW(InstallerCopy()), platform::kInvalidFileAttributes);
    std::wstring record;
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                    kInstallerCopiesValue, &record))
        << ToUtf8(record);
    EXPECT_NE(LogText().find("Removed the unfinished installer copy "), std::string::npos);
  }
#endif
}

// The record names a path; what stands there must still prove to be the copy this installer
// made before it goes.
TEST_F(ProductRegistryEntriesTest, ARecordedCopyFolderThatIsNotOursStays) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const platform::Path installer_folder = JoinPath(engine_.paths.program_data, L"Vellmora-Installer");
  const platform::Path folder =
      JoinPath(installer_folder, L"Setup-0C0FFEE0-0000-4000-8000-000000000001");
  ASSERT_TRUE(MakeTestDirectories(installer_folder));
  // Made by an ordinary user at the recorded name, with a file of theirs inside.
  const platform::Path theirs = JoinPath(folder, L"notes.txt");
  AsOrdinaryUser([&] {
    ASSERT_EQ(platform::CreateDirectoryW(folder), 0u);
    ASSERT_TRUE(WriteTestFile(theirs, "mine"));
  });
  // The record names a file in the user's folder, so the pass treats that folder as an unfinished
  // copy to check.
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey,
                                  kInstallerCopiesValue,
                                  JoinPath(folder, L"VellmoraSetup.exe")));

  ASSERT_TRUE(Write()) << LogText();
  // The pass still succeeds, and the user's file survives because the folder's owner is not the
  // Administrators group.
  EXPECT_NE(platform::GetFileAttributesW(theirs), platform::kInvalidFileAttributes);
  EXPECT_NE(LogText().find("The unfinished installer copy " + ToUtf8(folder) +
                           " stays: its owner is not the Administrators group"),
            std::string::npos)
      << LogText();
#endif
}

// A copy's folder that no record names either (an uninstall stopped after its entry went, whose
// record went with the product key) goes only when it proves to be one this installer made.
TEST_F(ProductRegistryEntriesTest, AnUnrecordedCopyFolderGoesOnlyWhenItIsOurs) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  const platform::Path installer_folder =
      JoinPath(engine_.paths.program_data, L"Vellmora-Installer");
  ASSERT_TRUE(MakeTestDirectories(installer_folder));
  const platform::Path elsewhere = machine_.In(L"Elsewhere");
  const platform::Path kept_elsewhere = JoinPath(elsewhere, L"VellmoraSetup.exe");
  ASSERT_TRUE(MakeTestDirectories(elsewhere));
  ASSERT_TRUE(WriteTestFile(kept_elsewhere, "MZ"));
  struct Case {
    const char* name;
    std::function<void(const platform::Path& folder)> make;
    const char* stays;  // why, or nullptr when it goes
  };
  const Case cases[] = {
      {"administrators'",
       [](const platform::Path& folder) {
         ASSERT_TRUE(MakeTestDirectories(folder));
         ASSERT_TRUE(WriteTestFile(JoinPath(folder, L"VellmoraSetup.exe"), "MZ"));
       },
       nullptr},
      {"an ordinary user's",
       [](const platform::Path& folder) {
         AsOrdinaryUser([&] {
           ASSERT_EQ(platform::CreateDirectoryW(folder), 0u);
           ASSERT_TRUE(WriteTestFile(JoinPath(folder, L"VellmoraSetup.exe"), "mine"));
         });
       },
       "its owner is not the Administrators group"},
      {"a junction",
       [&](const platform::Path& folder) {
         ASSERT_EQ(platform::CreateJunction(folder, elsewhere), 0u);
       },
       "it is a link."},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // index is raised before use, so the folder names end in 1, 2 and 3 and each case gets its own
    // folder.
    const platform::Path folder = JoinPath(
        installer_folder, L"Setup-0C0FFEE0-0000-4000-8000-00000000000" + std::to_wstring(++index));
    c.make(folder);
    ASSERT_TRUE(Write()) << LogText();
    const std::string log = LogText();
    if (c.stays == nullptr) {
      EXPECT_EQ(platform::GetFileAttributesW(folder), platform::kInvalidFileAttributes);
      EXPECT_NE(log.find("Removed the unfinished installer copy " + ToUtf8(folder) +
                         ", which no uninstall entry named."),
                std::string::npos)
          << log;
    } else {
      EXPECT_NE(platform::GetFileAttributesW(folder), platform::kInvalidFileAttributes);
      EXPECT_NE(log.find("The unfinished installer copy " + ToUtf8(folder) + " stays: " + c.stays),
                std::string::npos)
          << log;
    }
    // The file behind the junction must survive every case, so removing a linked folder does not
    // reach into the directory it points to.
    EXPECT_NE(platform::GetFileAttributesW(kept_elsewhere), platform::kInvalidFileAttributes);
  }
#endif
}

// A refused value in the middle does not stop the pass.
TEST_F(ProductRegistryEntriesTest, OneRefusedValueFailsThePassButNotTheValuesAfterIt) {
  REQUIRE_SIMULATED_MACHINE();
#if VELLMORA_PLATFORM_SIM
  // The product key's third value under HKCU (DataDir).
  sim::InjectFault({"reg_create", L"HKCU\\SOFTWARE\\Ostrevin\\Vellmora", 3, 1021});
  EXPECT_FALSE(Write());
  RegistryValues expected = ExpectedProductValues();
  // Index 2 is DataDir; every other value, before and after it, is still written.
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(ValuesOf(RegistryRoot::kCurrentUser, kProductKey), expected);
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kProductKey),
            AsEnumerated(ExpectedProductValues()));
  // The uninstall entry is complete with all 9 values, so the installer copy was still made.
  EXPECT_EQ(ValuesOf(RegistryRoot::kLocalMachine, kUninstallKey).size(), 9u);
  // The pass logs only its failure line, with no success line.
  EXPECT_EQ(LogText(), "[-] Failed to create the independent Vellmora registry entries.\n");
#endif
}

}  // namespace
}  // namespace vellmora::testing
