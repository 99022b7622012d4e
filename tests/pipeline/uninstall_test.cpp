// The uninstall on the simulated machine, over a product the full installation put there from
// forged packages, beside a side-by-side edition whose keys, files and driver must come out of it
// as they went in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "placement/recovery_journal.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "support/machine_snapshot.h"
#include "support/ordinary_user.h"
#include "support/service_records.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"
#include "windows/product_registry_entries.h"
#include "windows/installer_copy.h"

#if VELLMORA_PLATFORM_SIM
namespace vellmora::testing {
namespace {


constexpr const char* kRemoved = "Vellmora and its Pie64 instance were removed.";
constexpr const char* kNotInstalled = "Vellmora is not installed; nothing was removed.";
constexpr const char* kIncomplete =
    "Vellmora cleanup is incomplete; no other Pellucador installation was changed.";
constexpr const wchar_t* kEditionKey = L"SOFTWARE\\Pellucador_kta5";
constexpr const wchar_t* kOlderEngineKey = L"SOFTWARE\\Pellucador_vlm";
constexpr const wchar_t* kOlderUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vellmora";

class UninstallTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    if (IsSkipped()) return;
    InstallForeignEdition();
    foreign_before_ = ForeignState();
    ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  }
  ~UninstallTest() override {
    for (auto& process : started_) {
      platform::TerminateProcess(process.process.Get(), 0);
      platform::WaitForSingleObject(process.process.Get(), 5000);
    }
  }

  Path Foreign(const wchar_t* name) const { return JoinPath(machine_.In(L"Pellucador_kta5"), name); }
  Path Installed(const wchar_t* name) const { return JoinPath(engine_.paths.InstallDir(), name); }

  void InstallForeignEdition() {
    ASSERT_TRUE(MakeTestDirectories(Foreign(L"")));
    ASSERT_TRUE(WriteTestFile(Foreign(L"KolvDrv_kta5.sys"), "driver"));
    ASSERT_TRUE(WriteTestFile(Foreign(L"KolvSVC.exe"), "MZ foreign"));
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      ASSERT_TRUE(WriteRegistryString(root, kEditionKey, L"InstallDir", Foreign(L"")));
      ASSERT_TRUE(WriteRegistryString(root, kEditionKey, L"Version", L"7.1.0.0"));
    }
    sim::ServiceRecord driver;
    driver.name = L"PellucadorDrv_kta5";
    driver.image_path = Foreign(L"KolvDrv_kta5.sys");
    sim::AddService(driver);
  }
  // The edition's keys, files and driver, as text.
  std::string ForeignState() {
    std::string state;
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      for (const wchar_t* name : {L"InstallDir", L"Version"}) {
        std::wstring value;
        ReadRegistryString(root, kEditionKey, name, &value);
        state += ToUtf8(value) + "\n";
      }
    }
    for (const wchar_t* file : {L"KolvDrv_kta5.sys", L"KolvSVC.exe"}) {
      std::string content;
      ReadTestFile(Foreign(file), &content);
      state += content + "\n";
    }
    for (const sim::ServiceRecord& service : sim::Services()) {
      state += ToUtf8(service.name) + " " + std::to_string(service.start_type) + " " +
               std::to_string(service.state) + " " + ToUtf8(service.image_path) + "\n";
    }
    return state;
  }
  // The running copy of a program at path (the child tool under that name).
  void Start(const Path& path) {
    std::ifstream in(BuiltExecutable(VELLMORA_CHILD_TOOL_EXE), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    MakeTestDirectories(ParentPath(path));
    ASSERT_TRUE(WriteTestFile(path, bytes.str()));
    platform::ProcessInformation information;
    ASSERT_EQ(platform::CreateProcessW(QuoteArgument(path) + L" sleep 60000", false,
                                       platform::kCreateNoWindow, {}, &information),
              0u);
    started_.push_back(std::move(information));
    for (int i = 0; i < 500 && !AnyNamedProcessUnder(ParentPath(path), {LastComponent(path)}, 0);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool Running(std::size_t index) {
    return platform::WaitForSingleObject(started_[index].process.Get(), 0) == platform::kWaitTimeout;
  }
  int Uninstall() {
    log_.Skip();
    const int exit_code = engine_.UninstallBlocking();
    lines_ = log_.NewLines();
    after_ = engine_.TakeSnapshot();
    return exit_code;
  }
  bool KeyPresent(RegistryRoot root, const wchar_t* key) { return RegistryKeyPresent(root, key); }
  sim::ServiceRecord Service(const wchar_t* name) {
    for (const sim::ServiceRecord& service : sim::Services()) {
      if (service.name == name) return service;
    }
    return {};
  }

  std::string foreign_before_;
  std::vector<platform::ProcessInformation> started_;
};

TEST_F(UninstallTest, TheProductGoesWholeAndTheForeignEditionStaysAsItWas) {
  // What older versions left: an engine key of another installation and an uninstall entry of
  // this one; and a folder under LocalAppData no installation step writes.
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kOlderEngineKey, L"InstallDir",
                                  machine_.In(L"Elsewhere\\Vellmora")));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kOlderUninstallKey,
                                  L"InstallLocation", Installed(L"")));
  const Path user_folder = JoinPath(engine_.paths.local_app_data, L"Vellmora");
  AsOrdinaryUser([&] {
    ASSERT_TRUE(MakeTestDirectories(user_folder));
    ASSERT_TRUE(WriteTestFile(JoinPath(user_folder, L"notes.txt"), "mine"));
  });
  // Another product of the vendor, for this user only.
  const std::wstring other_product = std::wstring(kVendorKey) + L"\\Other";
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kCurrentUser, other_product.c_str(), L"Name",
                                  L"Other"));

  ASSERT_EQ(Uninstall(), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kRemoved);
  EXPECT_TRUE(Logged("LOG: Vellmora cleanup completed. Pellucador_vod and other emulators were "
                     "left intact."));
  for (const Path& gone :
       {engine_.paths.InstallDir(), engine_.paths.DataDir(),
        JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5"), engine_.paths.start_menu_folder,
        JoinPath(engine_.paths.desktop, L"Vell Mora.lnk")}) {
    EXPECT_FALSE(Exists(gone)) << ToUtf8(gone);
  }
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    EXPECT_FALSE(KeyPresent(root, kProductKey));
    EXPECT_FALSE(KeyPresent(root, kEngineNamespaceKey));
  }
  EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kOlderUninstallKey));
  // The vendor's key goes with the product key when nothing else is in it.
  EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kVendorKey));
  EXPECT_TRUE(RegistryStringEquals(RegistryRoot::kCurrentUser, other_product.c_str(), L"Name",
                                   L"Other"));
  // What the product cannot prove to be its own stays, and the log names it.
  EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kOlderEngineKey));
  EXPECT_TRUE(Logged("LOG: Preserved HKLM\\SOFTWARE\\Pellucador_vlm: its content does not point "
                     "into this Vellmora installation."))
      << log_.NewText();
  EXPECT_TRUE(Exists(JoinPath(user_folder, L"notes.txt")));
  // Of the installer's own folder only the log is left: the uninstall entry's copy went with it.
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_EQ(platform::ListDirectory(JoinPath(engine_.paths.program_data, L"Vellmora-Installer"),
                                    &entries),
            0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, L"Logs");
  EXPECT_EQ(ForeignState(), foreign_before_);
  DeleteRegistryTree(RegistryRoot::kLocalMachine, kOlderEngineKey);

  // A second run finds nothing and says so.
  ASSERT_EQ(Uninstall(), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kNotInstalled);
}

// An installation stopped between making its copy of the installer and naming it in the
// uninstall entry left the copy's folder and its record in the product key; the record goes with
// the product key, so the copy goes first.
TEST_F(UninstallTest, AnUnnamedCopyThatAStoppedInstallationLeftGoesWithTheProduct) {
  const Path unnamed = CopyInstallerForUninstall(engine_);
  ASSERT_FALSE(unnamed.empty()) << log_.NewText();
  ASSERT_EQ(Uninstall(), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kRemoved);
  EXPECT_FALSE(Exists(ParentPath(unnamed))) << ToUtf8(unnamed);
}

// The crash sweep's uninstall points 332 and 333 (the copy's file, then its folder, removed once
// the product key and the uninstall entry were gone): a run stopped there left a Setup-<GUID>
// folder that nothing named, and the next run found nothing installed and left it too.
TEST_F(UninstallTest, ACopyThatAStoppedUninstallLeftAfterItsEntryWentGoesWithTheNextRun) {
  struct Stop {
    const char* kind;
    const wchar_t* pattern;
  };
  for (const Stop& stop : {Stop{"delete_file", L"*\\Setup-*\\VellmoraSetup.exe"},
                           Stop{"remove_directory", L"*\\Setup-*"}}) {
    SCOPED_TRACE(stop.kind);
    ASSERT_TRUE(WriteProductRegistryEntries(
        engine_, L"M", L"V", JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5")));
    std::wstring command;
    ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, L"UninstallString",
                                   &command));
    const Path folder = ParentPath(command.substr(1, command.size() - 2));

    sim::InjectFault({stop.kind, stop.pattern, 1, sim::kFaultThrow});
    Uninstall();
    sim::ClearFaults();
    ASSERT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
    ASSERT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kProductKey));
    ASSERT_TRUE(Exists(folder));

    ASSERT_EQ(Uninstall(), 0) << log_.NewText();
    EXPECT_EQ(after_.stage_detail, kRemoved);
    EXPECT_FALSE(Exists(folder)) << ToUtf8(folder);
    EXPECT_TRUE(Logged("LOG: Removed the unfinished installer copy " + ToUtf8(folder) +
                       ", which no uninstall entry named."))
        << log_.NewText();
    ASSERT_EQ(Uninstall(), 0) << log_.NewText();
    EXPECT_EQ(after_.stage_detail, kNotInstalled);
  }
}

// A registry tree that cannot go keeps the product key and the uninstall entry with its copy of
// the installer (each only when it comes after the failed tree), so that Windows still offers
// the uninstall and a second run finishes.
TEST_F(UninstallTest, ATreeThatStaysKeepsTheUninstallEntryAndItsCopyForASecondRun) {
  struct Case {
    const char* name;
    const char* kind;             // the failing deletion
    const wchar_t* pattern;
    const char* diagnostic;       // the line that names the key
    bool product_key_stays;
  };
  const Case cases[] = {
      {"engine namespace", "reg_delete_tree", L"HKLM\\SOFTWARE\\Pellucador_ovm5",
       "REGISTRY FAILURE: action=delete tree, root=HKLM, key=SOFTWARE\\Pellucador_ovm5, "
       "value=(Default), win32Error=5.",
       true},
      {"user's product key", "reg_delete_tree", L"HKCU\\SOFTWARE\\Ostrevin\\Vellmora",
       "REGISTRY FAILURE: action=delete tree, root=HKCU, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=(Default), win32Error=5.",
       true},
      {"product key", "reg_delete_tree", L"HKLM\\SOFTWARE\\Ostrevin\\Vellmora",
       "REGISTRY FAILURE: action=delete tree, root=HKLM, key=SOFTWARE\\Ostrevin\\Vellmora, "
       "value=(Default), win32Error=5.",
       true},
      {"vendor key", "reg_delete_key", L"HKLM\\SOFTWARE\\Ostrevin",
       "REGISTRY FAILURE: action=delete empty key, root=HKLM, key=SOFTWARE\\Ostrevin, "
       "value=(Default), win32Error=5.",
       false},
      {"uninstall entry", "reg_delete_tree",
       L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ostrevin Vellmora",
       "REGISTRY FAILURE: action=delete tree, root=HKLM, key=SOFTWARE\\Microsoft\\Windows\\"
       "CurrentVersion\\Uninstall\\Ostrevin Vellmora, value=(Default), win32Error=5.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry of an installation (the first case has its files too).
    ASSERT_TRUE(WriteProductRegistryEntries(engine_, L"M", L"V",
                                            JoinPath(engine_.paths.local_app_data,
                                                     L"DO-Rarari_ovm5")));
    std::wstring command;
    ASSERT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey,
                                   L"UninstallString", &command));
    const Path copy = command.substr(1, command.size() - 2);
    ASSERT_TRUE(Exists(copy));

    sim::InjectFault({c.kind, c.pattern, 1, platform::kErrorAccessDenied});
    EXPECT_EQ(Uninstall(), 1) << log_.NewText();
    sim::ClearFaults();
    EXPECT_EQ(after_.stage_detail, kIncomplete);
    EXPECT_TRUE(Logged("LOG: Could not remove an Vellmora registry tree (error 5)."))
        << log_.NewText();
    EXPECT_TRUE(Logged(c.diagnostic)) << log_.NewText();
    EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
    EXPECT_TRUE(Exists(copy));
    EXPECT_EQ(KeyPresent(RegistryRoot::kLocalMachine, kProductKey), c.product_key_stays);
    EXPECT_FALSE(KeyPresent(RegistryRoot::kCurrentUser, kEngineNamespaceKey));

    ASSERT_EQ(Uninstall(), 0) << log_.NewText();
    EXPECT_EQ(after_.stage_detail, kRemoved);
    EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
    EXPECT_FALSE(Exists(copy));
    for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
      EXPECT_FALSE(KeyPresent(root, kVendorKey));
    }
  }
  EXPECT_EQ(ForeignState(), foreign_before_);
}

// Swapped for a junction after the installation, the folder that holds the data directory would
// have the uninstall delete the "Vellmora" folder of the junction's target: it refuses instead,
// before anything changes.
TEST_F(UninstallTest, ADataFolderParentSwappedForAJunctionStopsItBeforeAnythingChanges) {
  const Path data_base = engine_.paths.data_base;
  const Path elsewhere = machine_.In(L"Elsewhere");
  const Path bait = JoinPath(elsewhere, L"Vellmora\\keep.txt");
  ASSERT_TRUE(MakeTestDirectories(ParentPath(bait)));
  ASSERT_TRUE(WriteTestFile(bait, "someone else's"));
  // No user can swap the system's ProgramData: the machine stands for a damaged one, and the
  // log's writes through the junction are not a user's doing.
  sim::SetByPathTripwire(false);
  // Renamed from another process: this one holds the folder open since the installation.
  const std::string host = sim::HostPathOf(data_base);
  ASSERT_EQ(std::rename(host.c_str(), (host + ".moved").c_str()), 0);
  sim::SetElevated(false);
  ASSERT_EQ(platform::CreateJunction(data_base, elsewhere), 0u);
  sim::SetElevated(true);

  EXPECT_EQ(Uninstall(), 1);
  EXPECT_EQ(after_.stage_detail,
            "The folder " + ToUtf8(data_base) +
                " is not safe for the Vellmora data: it is a link or was not created by an "
                "administrator. Rename or remove it, then try again.");
  EXPECT_TRUE(Exists(bait));
  EXPECT_TRUE(Exists(Installed(L"Vellmora.exe")));
  EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_EQ(ForeignState(), foreign_before_);
}

// The user may swap a folder of their own profile (Desktop, LocalAppData, Programs) for a
// junction after the installation, to a folder they cannot change that holds names the uninstall
// removes: nothing there is touched, and what stays is named.
TEST_F(UninstallTest, PerUserFoldersSwappedForJunctionsLeadTheRemovalNowhere) {
  struct Case {
    Path folder;
    const wchar_t* bait;  // below the junction's target
    const wchar_t* target;
  };
  const Case cases[] = {
      {engine_.paths.desktop, L"Vell Mora.lnk", L"DesktopTarget"},
      {engine_.paths.local_app_data, L"DO-Rarari_ovm5\\keep.txt", L"LocalTarget"},
      {ParentPath(engine_.paths.start_menu_folder), L"Vellmora\\keep.txt", L"ProgramsTarget"},
  };
  for (const Case& c : cases) {
    const Path bait = JoinPath(machine_.In(c.target), c.bait);
    ASSERT_TRUE(MakeTestDirectories(ParentPath(bait)));
    ASSERT_TRUE(WriteTestFile(bait, "someone else's"));
    const std::string host = sim::HostPathOf(c.folder);
    ASSERT_EQ(std::rename(host.c_str(), (host + ".moved").c_str()), 0) << ToUtf8(c.folder);
    sim::SetElevated(false);
    ASSERT_EQ(platform::CreateJunction(c.folder, machine_.In(c.target)), 0u);
    sim::SetElevated(true);
  }
  // An empty folder of the name the uninstall removes when empty in LocalAppData.
  const Path empty_bait = machine_.In(L"LocalTarget\\Vellmora");
  ASSERT_TRUE(MakeTestDirectories(empty_bait));

  Uninstall();
  EXPECT_TRUE(Exists(empty_bait));
  for (const Case& c : cases) {
    std::string content;
    EXPECT_TRUE(ReadTestFile(JoinPath(machine_.In(c.target), c.bait), &content)) << ToUtf8(c.bait);
    EXPECT_EQ(content, "someone else's");
  }
  EXPECT_TRUE(Logged("LOG: Warning: shortcut could not be removed: " +
                     ToUtf8(JoinPath(engine_.paths.desktop, L"Vell Mora.lnk"))))
      << log_.NewText();
  EXPECT_EQ(LinesStartingWith("LOG: Could not remove " +
                              ToUtf8(JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5")))
                .size(),
            1u)
      << log_.NewText();
  EXPECT_FALSE(Exists(engine_.paths.InstallDir()));
  EXPECT_EQ(ForeignState(), foreign_before_);
}

TEST_F(UninstallTest, ARunningPlayerStopsItBeforeAnythingIsStopped) {
  struct Case {
    const char* name;
    Path player;
    const char* message;
  };
  const Case cases[] = {
      {"product player", Installed(L"Vellmora.exe"),
       "Close Vellmora normally before removing its files."},
      {"side-by-side player", Foreign(L"DO-Rarari.exe"),
       "Close the original Pellucador before removing Vellmora."},
  };
  Start(Installed(L"VLMServ.exe"));  // would be ended by the first step that changes anything
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.player);
    EXPECT_EQ(Uninstall(), 1);
    EXPECT_EQ(after_.stage_detail, c.message);
    EXPECT_TRUE(Running(0));
    EXPECT_TRUE(Running(started_.size() - 1));
    EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kProductKey));
    platform::TerminateProcess(started_.back().process.Get(), 0);
    platform::WaitForSingleObject(started_.back().process.Get(), 5000);
  }
}

// The side-by-side driver's recorded start mode, and the product's older alias when another
// installation owns it.
// A recovery journal whose owner runs is another installer's operation in progress: "--uninstall"
// says the machine is busy, as for a machine lock that stays taken, and changes nothing.
TEST_F(UninstallTest, TheJournalOfAnOperationInProgressEndsItAsBusy) {
  RecoveryJournal journal;
  journal.operation = "engine";
  Start(machine_.In(L"owner\\VellmoraSetup.exe"));
  journal.process_id = started_.back().process_id;
  ASSERT_EQ(platform::GetProcessStartTime(journal.process_id, &journal.process_start), 0u);
  ASSERT_TRUE(WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                         kRecoveryJournalValue, FormatJournal(journal)));
  EXPECT_EQ(Uninstall(), 170);
  EXPECT_EQ(after_.stage_detail, "Another Vellmora operation is in progress.");
  EXPECT_TRUE(Exists(Installed(L"Vellmora.exe")));
  EXPECT_EQ(ReadJournal(&journal), JournalRead::kPresent);
  RemoveJournal();
}

TEST_F(UninstallTest, DriversFollowTheirOwnershipAndTheRecordedStartMode) {
  struct Case {
    const char* name;
    bool record;                 // OriginalDriverStartType = 2, OriginalDriverWasRunning = 1
    std::uint32_t foreign_alias_state;  // of PellucadorDrv_vlm, 0: none
    bool edition_image;          // the side-by-side driver's file is there to be started
    int exit_code;
    const char* finish;
    std::uint32_t edition_start_type;
    std::uint32_t edition_state;
  };
  const Case cases[] = {
      {"no record", false, 0, true, 0, kRemoved, 3, 1},
      {"stopped foreign alias", true, 1, true, 0, kRemoved, 2, 4},
      {"running foreign alias", true, 4, true, 1,
       "Could not remove the Vellmora driver service. Run the installer as administrator.", 3, 1},
      {"edition driver that cannot start", true, 0, false, 0,
       "Vellmora was removed. Restart Windows to reactivate the other emulator driver.", 2, 1},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      ASSERT_EQ(InstallProductFromFolder(), 0);
    }
    first = false;
    InstallForeignEdition();
    if (!c.edition_image) platform::DeleteFileW(Foreign(L"KolvDrv_kta5.sys"));
    if (c.record) {
      ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey,
                                     L"OriginalDriverStartType", 2));
      ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, kProductKey,
                                     L"OriginalDriverWasRunning", 1));
    }
    // The product's own alias, running from the install directory, goes in every case that
    // gets that far.
    sim::ServiceRecord own;
    own.name = L"PellucadorDrv_ovm5";
    own.state = 4;
    own.image_path = L"\\??\\" + Installed(L"KolvDrv_ovm5.sys");
    sim::AddService(own);
    if (c.foreign_alias_state != 0) {
      sim::ServiceRecord older;
      older.name = L"PellucadorDrv_vlm";
      older.state = c.foreign_alias_state;
      older.image_path = Foreign(L"KolvDrv_vlm.sys");
      sim::AddService(older);
    }

    EXPECT_EQ(Uninstall(), c.exit_code) << log_.NewText();
    EXPECT_EQ(after_.stage_detail, c.finish);
    const sim::ServiceRecord edition = Service(L"PellucadorDrv_kta5");
    EXPECT_EQ(edition.start_type, c.edition_start_type);
    EXPECT_EQ(edition.state, c.edition_state);
    if (c.foreign_alias_state != 0) {
      EXPECT_EQ(Service(L"PellucadorDrv_vlm").state, c.foreign_alias_state);
    }
    if (c.exit_code == 0) {
      EXPECT_EQ(Service(L"PellucadorDrv_ovm5").name, L"");
      EXPECT_FALSE(Exists(engine_.paths.InstallDir()));
    } else {
      // Nothing is deleted while a driver alias stays.
      EXPECT_TRUE(Exists(Installed(L"Vellmora.exe")));
      EXPECT_TRUE(Logged("LOG: PellucadorDrv_kta5 was kept in demand-start mode because "
                         "PellucadorDrv_vlm is still present."));
      EXPECT_TRUE(after_.restart_required);
    }
    // The next case starts from a clean table and machine.
    DeleteServiceRecord(L"PellucadorDrv_vlm");
    DeleteServiceRecord(L"PellucadorDrv_ovm5");
    if (c.exit_code != 0) {
      ASSERT_EQ(Uninstall(), 0) << log_.NewText();
    }
  }
}

TEST_F(UninstallTest, ALockedFileLeavesOneLineAndKeepsTheEntryForASecondRun) {
  const Path locked = JoinPath(engine_.paths.DataDir(), L"Logs\\player.log");
  // The player writes its log as the user who runs it.
  AsOrdinaryUser([&] { ASSERT_TRUE(WriteTestFile(locked, "in use")); });
  platform::UniqueHandle holder;
  ASSERT_EQ(platform::CreateFileW(locked, platform::kGenericRead, platform::kShareRead,
                                  platform::kOpenExisting, platform::kAttributeNormal, &holder),
            0u);
  // Users may write in the data directory: a junction planted there goes as the junction.
  const Path outside = machine_.In(L"Outside");
  ASSERT_TRUE(MakeTestDirectories(outside));
  ASSERT_TRUE(WriteTestFile(JoinPath(outside, L"keep.txt"), "kept"));
  ASSERT_EQ(platform::CreateJunction(JoinPath(engine_.paths.DataDir(), L"Engine\\planted"), outside),
            0u);

  ASSERT_EQ(Uninstall(), 1) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kIncomplete);
  const std::vector<std::string> lines = LinesStartingWith("LOG: Could not remove ");
  ASSERT_EQ(lines.size(), 1u) << log_.NewText();
  EXPECT_EQ(lines[0].rfind("LOG: Could not remove " + ToUtf8(engine_.paths.DataDir()) + ": ", 0), 0u);
  EXPECT_TRUE(Exists(locked));
  EXPECT_FALSE(Exists(engine_.paths.InstallDir()));
  EXPECT_FALSE(Exists(JoinPath(engine_.paths.DataDir(), L"Engine")));
  std::string kept;
  EXPECT_TRUE(ReadTestFile(JoinPath(outside, L"keep.txt"), &kept));
  EXPECT_EQ(kept, "kept");
  // Windows still offers the uninstall, and the product key still says where; the rest is gone.
  EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kProductKey));
  EXPECT_TRUE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kEngineNamespaceKey));

  holder.Reset();
  ASSERT_EQ(Uninstall(), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kRemoved);
  EXPECT_FALSE(Exists(engine_.paths.DataDir()));
  EXPECT_FALSE(KeyPresent(RegistryRoot::kLocalMachine, kUninstallKey));
  EXPECT_EQ(ForeignState(), foreign_before_);
}


// On a machine without the product the uninstall says so and changes nothing, not even what it
// would remove beside the product (the vendor's key, the user's folder); one trace of the product,
// wherever it is, is an installation to remove.
class UninstallWithoutTheProductTest : public PipelineTest {};

TEST_F(UninstallWithoutTheProductTest, SaysNothingWasInstalledUnlessATraceIsLeft) {
  const Path install_dir = engine_.paths.InstallDir();
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin\\Other",
                                  L"Name", L"Other"));
  const Path user_folder = JoinPath(engine_.paths.local_app_data, L"Vellmora");
  AsOrdinaryUser([&] {
    ASSERT_TRUE(MakeTestDirectories(user_folder));
    ASSERT_TRUE(WriteTestFile(JoinPath(user_folder, L"notes.txt"), "mine"));
  });
  sim::ServiceRecord edition_driver;
  edition_driver.name = L"PellucadorDrv_kta5";
  edition_driver.image_path = machine_.In(L"Pellucador_kta5\\KolvDrv_kta5.sys");
  sim::AddService(edition_driver);
  struct Case {
    const char* name;
    std::function<void()> leave_trace;
    const char* finish;
  };
  const Path installer_folder = JoinPath(engine_.paths.program_data, L"Vellmora-Installer");
  ASSERT_TRUE(MakeTestDirectories(installer_folder));
  auto copy_folder = [&](const wchar_t* guid) {
    const Path folder = JoinPath(installer_folder, std::wstring(L"Setup-") + guid);
    ASSERT_TRUE(MakeTestDirectories(folder));
    ASSERT_TRUE(WriteTestFile(JoinPath(folder, L"VellmoraSetup.exe"), "MZ"));
  };
  const Case cases[] = {
      {"nothing", [] {}, kNotInstalled},
      {"a user's folder of an installer copy's name",
       [&] { AsOrdinaryUser([&] { copy_folder(L"0C0FFEE0-0000-4000-8000-000000000001"); }); },
       kNotInstalled},
      {"installer copy that nothing names",
       [&] { copy_folder(L"0C0FFEE0-0000-4000-8000-000000000002"); }, kRemoved},
      {"desktop shortcut",
       [&] {
         AsOrdinaryUser(
             [&] { ASSERT_TRUE(WriteTestFile(JoinPath(engine_.paths.desktop, L"Vell Mora.lnk"), "")); });
       },
       kRemoved},
      {"user's product key",
       [] {
         ASSERT_TRUE(
             WriteRegistryString(RegistryRoot::kCurrentUser, kProductKey, L"AdbPort", L"5565"));
       },
       kRemoved},
      {"own driver alias",
       [&] {
         sim::ServiceRecord own;
         own.name = L"PellucadorDrv_ovm5";
         own.image_path = L"\\??\\" + JoinPath(install_dir, L"KolvDrv_ovm5.sys");
         sim::AddService(own);
       },
       kRemoved},
      {"private COM class",
       [&] {
         ASSERT_TRUE(WriteRegistryString(
             RegistryRoot::kLocalMachine,
             L"SOFTWARE\\Classes\\CLSID\\{8DC0F64F-6C11-4311-92B8-AB864871824C}\\LocalServer32",
             nullptr, QuoteArgument(JoinPath(install_dir, L"VLMServ.exe"))));
       },
       kRemoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave_trace();
    const std::set<std::wstring> log_file = {PrimaryLogPath()};
    const MachineSnapshot before = SnapshotMachine(machine_.SimRoot(), log_file);
    log_.Skip();
    EXPECT_EQ(engine_.UninstallBlocking(), 0);
    lines_ = log_.NewLines();
    EXPECT_EQ(engine_.TakeSnapshot().stage_detail, c.finish) << log_.NewText();
    if (c.finish == kNotInstalled) {
      EXPECT_TRUE(Logged("LOG: Nothing of Vellmora was found on this machine; nothing was changed."));
      EXPECT_EQ(DescribeDifferences(before, SnapshotMachine(machine_.SimRoot(), log_file)), "");
    }
    // Whatever the run removed, the next one finds nothing.
    log_.Skip();
    EXPECT_EQ(engine_.UninstallBlocking(), 0);
    EXPECT_EQ(engine_.TakeSnapshot().stage_detail, kNotInstalled) << log_.NewText();
  }
  EXPECT_TRUE(RegistryKeyPresent(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin\\Other"));
  EXPECT_TRUE(Exists(JoinPath(user_folder, L"notes.txt")));
}

}  // namespace
}  // namespace vellmora::testing
#endif
