// The uninstall on the simulated machine, over a product the full installation put there from
// forged packages, beside a side-by-side edition whose keys, files and driver must come out of it
// as they went in.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_helpers.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "support/service_records.h"
#include "base/process_control.h"
#include "base/product_registry_key.h"

#if VELLMORA_PLATFORM_SIM
namespace vellmora::testing {
namespace {


constexpr const char* kRemoved = "Vellmora and its Pie64 instance were removed.";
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
  ASSERT_TRUE(MakeTestDirectories(user_folder));
  ASSERT_TRUE(WriteTestFile(JoinPath(user_folder, L"notes.txt"), "mine"));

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

  // A second run finds nothing and succeeds: absent trees count as removed.
  ASSERT_EQ(Uninstall(), 0) << log_.NewText();
  EXPECT_EQ(after_.stage_detail, kRemoved);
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
  ASSERT_TRUE(WriteTestFile(locked, "in use"));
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

}  // namespace
}  // namespace vellmora::testing
#endif
