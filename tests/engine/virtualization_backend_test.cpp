/*
 * Checks ConfigureVirtualizationBackend and its parts on a simulated machine. The processor's
 * hypervisor report, the firmware setting, the HypervisorPlatform library and the two system tools
 * decide the outcome: the run refuses, switches the platform on through dism and then bcdedit with
 * a restart, or goes straight to configuring. A configured run appends backend lines to
 * VellmoraOX.conf, creates the shared folders and settles Hyper-V Administrators membership, whose
 * state sets the elevation keys and the restart flag. VirtualizationMachineTest::Reset restores
 * the simulated machine before each case; on real Windows only a refusal and a Wine-only tool run
 * are checked.
 */
#include "engine/virtualization_backend.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/path_helpers.h"
#include "base/plain_entries.h"
#include "base/registry_access.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "engine/engine_test.h"
#include "engine/hyperv_group_membership.h"
#include "engine/hypervisor_detection.h"
#include "engine/hypervisor_platform_switch.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "support/wine_detection.h"
#include "base/product_registry_key.h"

namespace vellmora::testing {
namespace {

// Visible matches whole lines, so each of these texts must equal a logged line exactly.
constexpr const char* kNonMicrosoft =
    "A non-Microsoft hypervisor is active. Vellmora requires Windows Hypervisor Platform.";
constexpr const char* kFirmwareOff =
    "Hardware virtualization is disabled in UEFI/BIOS. Enable Intel VT-x or AMD SVM and run the "
    "installer again.";
constexpr const char* kEnabled =
    "[+] Windows Hypervisor Platform was enabled. Restart Windows before opening Vellmora.";
constexpr const char* kConfigured =
    "[+] Virtualization backend configured: Windows Hypervisor Platform (WHPX).";
constexpr const char* kAlreadyMember = "Hyper-V Administrators access is already configured.";
constexpr const char* kPending =
    "Hyper-V Administrators membership is pending in this session; restart Windows before using "
    "a direct shortcut.";
constexpr const char* kGroupFailed =
    "Hyper-V group access could not be configured; DO-Rarari will request administrator "
    "privileges.";
constexpr const char* kStopping =
    "The virtualization backend changed; stopping active emulator processes before applying it.";
// The dism command line, with the tool's full system path quoted; the run records compare it byte
// for byte.
constexpr const char* kDismCommand =
    "\"C:\\Windows\\System32\\dism.exe\" /Online /Enable-Feature /FeatureName:HypervisorPlatform "
    "/All /NoRestart /English";
constexpr const char* kBcdeditCommand =
    "\"C:\\Windows\\System32\\bcdedit.exe\" /set hypervisorlaunchtype auto";

class VirtualizationBackendTest : public EngineTest {
 protected:
  // Every case starts with a configuration holding only a locale line, which must survive the
  // backend lines appended after it.
  VirtualizationBackendTest() { Write(Conf(), kOriginal); }

  platform::Path Conf() { return JoinPath(pd_, L"VellmoraOX.conf"); }
  platform::Path InSystemFolder(const wchar_t* name) { return JoinPath(System32Dir(), name); }
  bool Configure() { return ConfigureVirtualizationBackend(engine_, pd_); }
  // An exact match of a whole line in the view's log, not a substring search.
  bool Visible(const std::string& line) {
    return std::find(engine_.view.log_lines.begin(), engine_.view.log_lines.end(), line) !=
           engine_.view.log_lines.end();
  }
  // The file lines that begin with prefix, without the log's time prefix.
  std::vector<std::string> DiagnosticLines(const std::string& prefix) {
    std::vector<std::string> lines;
    // Only lines written since the cursor was made or reset are read, so one row's transcripts
    // cannot reach the next row.
    for (const std::string& line : log_.NewLines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  static constexpr const char* kOriginal = "klv.locale=\"pt-BR\"\r\n";
  LogCursor log_;
};

#if VELLMORA_PLATFORM_SIM

// The backend lines a configured file ends up with, after the file's own lines.
std::string ConfiguredText(const std::string& elevate) {
  // Both elevation keys take the same value: "0" when the user was in the Hyper-V group at logon
  // and "1" otherwise, as the group-state test shows.
  return "klv.status.hypervisor=\"hyperv\"\r\nklv.hyperv_elevate_required=\"" + elevate +
         "\"\r\nklv.force_hyperv_elevation=\"" + elevate +
         "\"\r\nklv.shared_folders=\"Documents,Pictures,InputMapper,KlvSharedFolder\"\r\n";
}

// The machine as a new one has it again (the Microsoft hypervisor with the platform, both tools,
// elevation, the user in the Hyper-V group since logon), a fresh data root and a fresh engine.
class VirtualizationMachineTest : public VirtualizationBackendTest {
 protected:
  void Reset() {
    sim::SetProcessor({});
    sim::SetElevated(true);
    // Two-byte "MZ" files are enough for the platform library and both tools to count as present.
    for (const wchar_t* file : {kHypervisorPlatformLibrary, L"dism.exe", L"bcdedit.exe"}) {
      ASSERT_TRUE(WriteTestFile(InSystemFolder(file), "MZ"));
    }
    // An empty failure entry lets each tool run normally again.
    for (const wchar_t* tool : {L"dism.exe", L"bcdedit.exe"}) sim::SetSystemToolFailure(tool, {});
    // The machine user is a member since logon, so the group step reports access already
    // configured and the elevation keys stay "0".
    sim::SetLocalGroup({platform::kHyperVAdministratorsSid,
                        L"Hyper-V Administrators",
                        {sim::MachineUserSid()},
                        {}});
    // The data root is rebuilt so that folders made by an earlier row cannot hide whether a
    // failing row created any.
    RemoveTestTree(pd_);
    Write(Conf(), kOriginal);
    engine_.view = {};
    log_ = LogCursor();
    // The simulation keeps every tool run ever made; recording the count lets ToolRuns list only
    // this row's runs.
    runs_before_ = sim::SystemToolRuns().size();
  }

  // The system tools this test ran: "<command line> -> <exit code>".
  std::vector<std::string> ToolRuns() {
    std::vector<std::string> lines;
    const std::vector<sim::SystemToolRun> runs = sim::SystemToolRuns();
    for (std::size_t i = runs_before_; i < runs.size(); ++i) {
      lines.push_back(ToUtf8(runs[i].command_line) + " -> " + std::to_string(runs[i].exit_code));
    }
    return lines;
  }

  std::size_t runs_before_ = 0;
};

// One line of the decision table; the defaults give an elevated machine with both tools present
// and working, and an expected failure with no tool runs.
struct Row {
  const char* name;
  // The machine.
  bool hypervisor_present;
  const char* vendor;
  bool firmware;
  bool platform_library;
  bool elevated = true;
  const wchar_t* missing_tool = nullptr;
  const wchar_t* failing_tool = nullptr;
  sim::SystemToolFailure failure = {};
  // What happens.
  bool succeeds = false;
  bool restart = false;
  std::vector<std::string> tool_runs = {};
  const char* message = nullptr;  // the visible line that decides the row
  const char* dism_transcript = nullptr;
  const char* bcdedit_transcript = nullptr;
};

// The dism run has no exit code here because each row adds its own; the bcdedit run is shown
// succeeding.
const std::string kDismRun = std::string(kDismCommand);
const std::string kBcdeditRun = std::string(kBcdeditCommand) + " -> 0";
// A transcript holds the tool's output flattened onto one line, as the flattening test below
// shows.
constexpr const char* kDismEnabledTranscript =
    "WHPX DISM: launched=1, exit=3010, launchError=0, output=Deployment Image Servicing and "
    "Management tool Version: 10.0.22621.2792 Image Version: 10.0.22631.4602 Enabling feature(s) "
    "[==========================100.0%==========================] The operation completed "
    "successfully. Restart Windows to complete this operation.";
constexpr const char* kBcdeditTranscript =
    "WHPX BCDEDIT: launched=1, exit=0, launchError=0, output=The operation completed "
    "successfully.";

// A present hypervisor whose vendor is not exactly "Microsoft Hv" is refused whatever the firmware
// and library say, so an empty or merely prefixed vendor counts as another's. Microsoft's
// hypervisor with the library configures directly, even with firmware reported off. Without the
// library, or with no hypervisor and firmware on, dism and then bcdedit run and a restart is
// requested. A missing tool, or one that cannot start, reports exit 31 with launched=0, and
// bcdedit runs only after dism succeeds.
const Row kRows[] = {
    {.name = "another vendor",
     .hypervisor_present = true,
     .vendor = "KVMKVMKVM",
     .firmware = true,
     .platform_library = false,
     .message = kNonMicrosoft},
    {.name = "another vendor, firmware off",
     .hypervisor_present = true,
     .vendor = "VMwareVMware",
     .firmware = false,
     .platform_library = true,
     .message = kNonMicrosoft},
    {.name = "an empty vendor text",
     .hypervisor_present = true,
     .vendor = "",
     .firmware = true,
     .platform_library = true,
     .message = kNonMicrosoft},
    {.name = "a vendor that only begins like Microsoft's",
     .hypervisor_present = true,
     .vendor = "Microsoft",
     .firmware = true,
     .platform_library = true,
     .message = kNonMicrosoft},
    {.name = "Microsoft with the platform, firmware reported off",
     .hypervisor_present = true,
     .vendor = "Microsoft Hv",
     .firmware = false,
     .platform_library = true,
     .succeeds = true,
     .message = kConfigured},
    {.name = "Microsoft without the platform (memory integrity alone)",
     .hypervisor_present = true,
     .vendor = "Microsoft Hv",
     .firmware = true,
     .platform_library = false,
     .succeeds = true,
     .restart = true,
     .tool_runs = {kDismRun + " -> 3010", kBcdeditRun},
     .message = kEnabled,
     .dism_transcript = kDismEnabledTranscript,
     .bcdedit_transcript = kBcdeditTranscript},
    {.name = "no hypervisor, firmware off",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = false,
     .platform_library = false,
     .message = kFirmwareOff},
    {.name = "no hypervisor, feature off",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .succeeds = true,
     .restart = true,
     .tool_runs = {kDismRun + " -> 3010", kBcdeditRun},
     .message = kEnabled,
     .dism_transcript = kDismEnabledTranscript,
     .bcdedit_transcript = kBcdeditTranscript},
    {.name = "no hypervisor, feature on but not started yet",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = true,
     .succeeds = true,
     .restart = true,
     .tool_runs = {kDismRun + " -> 0", kBcdeditRun},
     .message = kEnabled,
     .bcdedit_transcript = kBcdeditTranscript},
    {.name = "dism refuses",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .failing_tool = L"dism.exe",
     .failure = {.exit_code = 0x800F0922,
                 .output = "\r\nError: 0x800f0922\r\n\r\nThe operation failed.\r\n"},
     .tool_runs = {kDismRun + " -> 2148469026"},
     .message = "Windows could not enable the HypervisorPlatform optional feature (exit "
                "2148469026). See Vellmora-Instalacao.txt for the DISM response.",
     .dism_transcript = "WHPX DISM: launched=1, exit=2148469026, launchError=0, output=Error: "
                        "0x800f0922 The operation failed."},
    {.name = "dism missing",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .missing_tool = L"dism.exe",
     .message = "Windows could not enable the HypervisorPlatform optional feature (exit 31). See "
                "Vellmora-Instalacao.txt for the DISM response.",
     .dism_transcript = "WHPX DISM: launched=0, exit=31, launchError=0, output="},
    {.name = "dism cannot start",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .failing_tool = L"dism.exe",
     .failure = {.start_error = 1260},
     .message = "Windows could not enable the HypervisorPlatform optional feature (exit 31). See "
                "Vellmora-Instalacao.txt for the DISM response.",
     .dism_transcript = "WHPX DISM: launched=0, exit=31, launchError=1260, output="},
    {.name = "not elevated: dism asks for elevation",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .elevated = false,
     .tool_runs = {kDismRun + " -> 740"},
     .message = "Windows could not enable the HypervisorPlatform optional feature (exit 740). See "
                "Vellmora-Instalacao.txt for the DISM response."},
    {.name = "bcdedit refuses",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .failing_tool = L"bcdedit.exe",
     .failure = {.exit_code = 1,
                 .output = "The boot configuration data store could not be "
                           "opened.\r\nThe system cannot find the file specified.\r\n"},
     .tool_runs = {kDismRun + " -> 3010", std::string(kBcdeditCommand) + " -> 1"},
     .message = "Windows could not set hypervisorlaunchtype to auto (exit 1). See "
                "Vellmora-Instalacao.txt for the BCDEdit response.",
     .dism_transcript = kDismEnabledTranscript,
     .bcdedit_transcript = "WHPX BCDEDIT: launched=1, exit=1, launchError=0, output=The boot "
                           "configuration data store could not be opened. The system cannot find "
                           "the file specified."},
    {.name = "bcdedit missing",
     .hypervisor_present = false,
     .vendor = "",
     .firmware = true,
     .platform_library = false,
     .missing_tool = L"bcdedit.exe",
     .tool_runs = {kDismRun + " -> 3010"},
     .message = "Windows could not set hypervisorlaunchtype to auto (exit 31). See "
                "Vellmora-Instalacao.txt for the BCDEdit response.",
     .bcdedit_transcript = "WHPX BCDEDIT: launched=0, exit=31, launchError=0, output="},
};

TEST_F(VirtualizationMachineTest, EveryRowOfTheDecisionTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Reset();
    sim::SetProcessor({row.hypervisor_present, row.vendor, row.firmware});
    if (!row.platform_library) {
      // DeleteFileW returns 0 on success here, so the assertion confirms the file is gone before
      // the run.
      ASSERT_EQ(platform::DeleteFileW(InSystemFolder(kHypervisorPlatformLibrary)), 0u);
    }
    if (row.missing_tool) {
      ASSERT_EQ(platform::DeleteFileW(InSystemFolder(row.missing_tool)), 0u);
    }
    if (row.failing_tool) sim::SetSystemToolFailure(row.failing_tool, row.failure);
    sim::SetElevated(row.elevated);

    EXPECT_EQ(Configure(), row.succeeds) << LogText();
    EXPECT_EQ(engine_.view.restart_required, row.restart);
    // The restart is this session's: the product key's RebootRequired is not written here.
    std::uint32_t reboot = 0;
    EXPECT_FALSE(
        ReadRegistryDword(RegistryRoot::kLocalMachine, kProductKey, L"RebootRequired", &reboot));
    // The stage title and detail are set exactly when the platform switch was attempted. A dism
    // transcript or any tool run marks that, even when dism could not start.
    const bool switching = row.dism_transcript || !row.tool_runs.empty();
    EXPECT_EQ(engine_.view.stage_title == "Configurando o WHPX" &&
                  engine_.view.stage_detail == "Ativando a Plataforma de Hipervisor do Windows...",
              switching);
    EXPECT_TRUE(Visible(row.message)) << LogText();
    // Run records print exit codes unsigned, so dism's 0x800F0922 appears as 2148469026.
    EXPECT_EQ(ToolRuns(), row.tool_runs);
    const std::vector<std::string> dism = DiagnosticLines("WHPX DISM: ");
    const std::vector<std::string> bcdedit = DiagnosticLines("WHPX BCDEDIT: ");
    if (row.dism_transcript) {
      EXPECT_EQ(dism, std::vector<std::string>{row.dism_transcript});
    }
    if (row.bcdedit_transcript) {
      EXPECT_EQ(bcdedit, std::vector<std::string>{row.bcdedit_transcript});
    }
    // Rows that refuse before any tool runs, or that configure without one, leave no transcript
    // lines at all.
    if (row.tool_runs.empty() && !row.missing_tool && !row.failing_tool) {
      EXPECT_TRUE(dism.empty() && bcdedit.empty());
    }
    if (row.succeeds) {
      // A successful row appends the backend lines with elevation "0", because Reset keeps the
      // user in the group since logon.
      EXPECT_EQ(Read(Conf()), std::string(kOriginal) + ConfiguredText("0"));
      EXPECT_TRUE(Visible(kConfigured) && Visible(kAlreadyMember)) << LogText();
      EXPECT_TRUE(Exists(JoinPath(pd_, L"Engine\\UserData\\SharedFolder")));
      EXPECT_TRUE(Exists(JoinPath(pd_, L"Engine\\UserData\\InputMapper")));
    } else {
      // A failing row leaves the configuration as written and creates no Engine folder.
      EXPECT_EQ(Read(Conf()), kOriginal);
      EXPECT_FALSE(Visible(kConfigured));
      EXPECT_FALSE(Exists(JoinPath(pd_, L"Engine")));
    }
    // The tools' own effect on the machine: the feature's library and the boot setting.
    if (row.restart) {
      EXPECT_TRUE(HypervisorPlatformInstalled());
      EXPECT_EQ(sim::BootSetting("hypervisorlaunchtype"), "Auto");
    }
  }
}

TEST_F(VirtualizationMachineTest, ToolOutputIsFlattenedAndCutInTheTranscript) {
  // With no hypervisor and firmware on, dism runs, and its failure with exit 87 ends the run.
  sim::SetProcessor({false, "", true});
  std::string output = "\r\n  Line\tone\r\n\r\n   two  \t  three \r\n";
  output += std::string(4000, 'x');
  sim::SetSystemToolFailure(L"dism.exe", {.exit_code = 87, .output = output});
  EXPECT_FALSE(Configure());
  // The output's line breaks, tabs and runs of spaces collapse to single spaces, leading ones
  // dropped, and the result is cut at 3000 bytes. "Line one two three " is 19 bytes, which leaves
  // room for 2981 of the 4000 'x'.
  const std::string expected = "Line one two three " + std::string(3000 - 19, 'x');
  EXPECT_EQ(DiagnosticLines("WHPX DISM: "),
            std::vector<std::string>{"WHPX DISM: launched=1, exit=87, launchError=0, output=" +
                                     expected});
}

// Each group state, with what the elevation keys and the restart flag make of it.
TEST_F(VirtualizationMachineTest, HyperVAdministratorsGroupStates) {
  struct GroupCase {
    const char* name;
    bool group_exists;
    const wchar_t* group_name;
    bool member_since_logon;
    bool added_before;
    bool elevated;
    HyperVGroupState state;
    const char* message;
  };
  const GroupCase cases[] = {
      {"member since logon", true, L"Hyper-V Administrators", true, false, true,
       HyperVGroupState::kAlreadyMember, kAlreadyMember},
      {"not a member", true, L"Hyper-V Administrators", false, false, true,
       HyperVGroupState::kAdded, kPending},
      {"listed by an earlier run, not in the token yet", true, L"Hyper-V Administrators", false,
       true, true, HyperVGroupState::kAdded, kPending},
      {"a localised group name", true, L"Administradores do Hyper-V", false, false, true,
       HyperVGroupState::kAdded, kPending},
      {"no such group on this edition", false, L"", false, false, true, HyperVGroupState::kFailed,
       kGroupFailed},
      {"the add is refused", true, L"Hyper-V Administrators", false, false, false,
       HyperVGroupState::kFailed, kGroupFailed},
  };
  for (const GroupCase& group : cases) {
    SCOPED_TRACE(group.name);
    Reset();
    const std::wstring user = sim::MachineUserSid();
    sim::RemoveLocalGroup(platform::kHyperVAdministratorsSid);
    if (group.group_exists) {
      // The group is found by its SID, so a localised name makes no difference.
      sim::LocalGroup local{platform::kHyperVAdministratorsSid, group.group_name, {}, {}};
      if (group.member_since_logon) local.members.push_back(user);
      if (group.added_before) local.added_since_logon.push_back(user);
      sim::SetLocalGroup(local);
    }
    sim::SetElevated(group.elevated);

    // Configure runs after this call has already listed the user; the "listed by an earlier run"
    // case shows that this state still counts as added.
    EXPECT_EQ(EnsureHyperVAdministratorsMembership(), group.state);
    ASSERT_TRUE(Configure()) << LogText();
    // Every state but kAlreadyMember sets both elevation keys to "1", including kFailed when the
    // group is absent or the add is refused.
    const bool elevate = group.state != HyperVGroupState::kAlreadyMember;
    EXPECT_EQ(Read(Conf()), std::string(kOriginal) + ConfiguredText(elevate ? "1" : "0"));
    // Only a new membership requests a restart; a failed one does not.
    EXPECT_EQ(engine_.view.restart_required, group.state == HyperVGroupState::kAdded);
    EXPECT_TRUE(Visible(group.message)) << LogText();
    if (group.state == HyperVGroupState::kAdded) {
      const std::vector<sim::LocalGroup> groups = sim::LocalGroups();
      auto hyperv = std::find_if(groups.begin(), groups.end(), [](const sim::LocalGroup& g) {
        return g.sid == platform::kHyperVAdministratorsSid;
      });
      ASSERT_NE(hyperv, groups.end());
      // The user is added for later logons only: listed as added since logon, not among the logon
      // members.
      EXPECT_EQ(hyperv->added_since_logon, std::vector<std::wstring>{user});
      EXPECT_TRUE(hyperv->members.empty());
    }
  }
}

// Run as LocalSystem, the token says nothing of the person who starts the player: the console
// user joins the group, LocalSystem never does.
TEST_F(VirtualizationMachineTest, AsLocalSystemTheConsoleUserJoinsTheHyperVGroup) {
  Reset();
  const std::wstring user = sim::MachineUserSid();
  // The group starts empty, so only Configure can put the console user in it.
  sim::SetLocalGroup({platform::kHyperVAdministratorsSid, L"Hyper-V Administrators", {}, {}});
  sim::SetLocalSystem(true);
  // engine_.paths tells Configure that it runs as LocalSystem and which user's SID to add.
  engine_.paths.local_system = true;
  engine_.paths.user_sid = user;

  ASSERT_TRUE(Configure()) << LogText();
  EXPECT_TRUE(engine_.view.restart_required);
  std::vector<std::wstring> added;
  for (const sim::LocalGroup& group : sim::LocalGroups()) {
    if (group.sid == platform::kHyperVAdministratorsSid) added = group.added_since_logon;
  }
  // The console user is the only one added; LocalSystem is not.
  EXPECT_EQ(added, std::vector<std::wstring>{user});
  // Listed already: the user had it at logon as far as anyone here can tell.
  EXPECT_EQ(EnsureHyperVAdministratorsMembership(user), HyperVGroupState::kAlreadyMember);
}

TEST_F(VirtualizationMachineTest, ProcessesAreStoppedOnlyWhenTheBackendChanges) {
  // Only the exact quoted "hyperv" counts as the WHPX backend already set; an unquoted value,
  // another backend or no line at all stops emulator processes first.
  const std::pair<std::string, bool> cases[] = {
      {"klv.status.hypervisor=\"hyperv\"\r\n", false},
      {"klv.status.hypervisor=\"raw\"\r\n", true},
      {"klv.status.hypervisor=hyperv\r\n", true},
      {"", true},
  };
  for (const auto& [text, stops] : cases) {
    SCOPED_TRACE(text);
    Write(Conf(), text);
    engine_.view = {};
    ASSERT_TRUE(Configure()) << LogText();
    EXPECT_EQ(Visible(kStopping), stops);
  }
}

// The staged configuration comes fresh from the templates and never records a backend: whether
// the running Engine's processes stop is for the live configuration to say.
TEST_F(VirtualizationMachineTest, AStagedRootStopsTheRunningEngineOnlyWhenItsBackendChanges) {
  // The live configuration of the installed Engine in its data directory, apart from the staged
  // root pd_.
  const platform::Path live = JoinPath(engine_.paths.DataDir(), L"VellmoraOX.conf");
  const platform::Path player = JoinPath(engine_.paths.InstallDir(), L"Vellmora.exe");
  const struct {
    const char* name;
    const char* live_text;  // null: no live configuration
    bool stops;
  } cases[] = {
      {"the running Engine uses WHPX", "klv.status.hypervisor=\"hyperv\"\r\n", false},
      {"the running Engine uses another backend", "klv.status.hypervisor=\"raw\"\r\n", true},
      {"no Engine is installed", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    RemoveTestTree(engine_.paths.DataDir());
    if (c.live_text) Write(live, c.live_text);
    // Sleeping child processes started from the installed player's path act as a running Engine;
    // whether they survive shows whether processes were stopped.
    SleepingChildren children;
    const std::size_t started = children.Start(player);
    // The staged root's configuration is written as usual, while the live file only decides about
    // stopping.
    ASSERT_TRUE(ConfigureStagedVirtualizationBackend(engine_, pd_)) << LogText();
    EXPECT_EQ(Visible(kStopping), c.stops);
    EXPECT_EQ(children.Running(started), !c.stops);
    EXPECT_EQ(Read(Conf()), std::string(kOriginal) + ConfiguredText("0"));
    if (c.live_text) {
      EXPECT_EQ(Read(live), c.live_text);
    }
  }
}

TEST_F(VirtualizationMachineTest, AConfiguredDataRootIsLeftUnwritten) {
  // The data root already holds exactly the configured lines and both folders.
  Write(Conf(), ConfiguredText("0"));
  MakeTestDirectories(JoinPath(pd_, L"Engine\\UserData\\SharedFolder"));
  MakeTestDirectories(JoinPath(pd_, L"Engine\\UserData\\InputMapper"));
  // Any write of the configuration would fail the run.
  sim::InjectFault({"create_file", Conf() + L".vellmora.tmp", 1, 5});
  EXPECT_TRUE(Configure()) << LogText();
  // The log holds just the configured and group lines, with no stopping line, because the backend
  // is already WHPX.
  EXPECT_EQ(engine_.view.log_lines, (std::vector<std::string>{kConfigured, kAlreadyMember}));
  EXPECT_EQ(Read(Conf()), ConfiguredText("0"));
}

TEST_F(VirtualizationMachineTest, FileFailuresAreReportedWithTheirPaths) {
  const std::string conf = ToUtf8(Conf());
  {
    SCOPED_TRACE("unreadable configuration");
    // Opening the configuration fails once with code 32; the message reports it as a CRT error
    // along with the path.
    sim::InjectFault({"create_file", Conf(), 1, 32});
    EXPECT_FALSE(Configure());
    EXPECT_TRUE(Visible("Could not read VellmoraOX.conf while detecting the virtualization mode: " +
                        conf + " (CRT error 32)."))
        << LogText();
    // Clearing the injected failures keeps them out of the next block.
    sim::ClearFaults();
  }
  {
    SCOPED_TRACE("a file where the shared folder goes");
    engine_.view = {};
    // A file where the folder belongs makes creating the folder fail, and the configuration then
    // keeps its old text.
    Write(JoinPath(pd_, L"Engine\\UserData\\SharedFolder"), "not a folder");
    EXPECT_FALSE(Configure());
    const std::string prefix = "Failed to create the Vellmora shared-folder directory: " +
                               ToUtf8(JoinPath(pd_, L"Engine\\UserData\\SharedFolder")) +
                               " (Windows error ";
    ASSERT_FALSE(engine_.view.log_lines.empty());
    // Only the message prefix is checked; the Windows error number after it is not.
    EXPECT_EQ(engine_.view.log_lines.back().rfind(prefix, 0), 0u) << LogText();
    EXPECT_EQ(Read(Conf()), kOriginal);
    // The file is removed so that the last block can create the folders.
    ASSERT_EQ(platform::DeleteFileW(JoinPath(pd_, L"Engine\\UserData\\SharedFolder")), 0u);
  }
  {
    SCOPED_TRACE("the configuration cannot be saved");
    engine_.view = {};
    // Creating the temporary file for the save fails with code 112, and the configuration keeps
    // its old text.
    sim::InjectFault({"create_file", Conf() + L".vellmora.tmp", 1, 112});
    EXPECT_FALSE(Configure());
    EXPECT_TRUE(Visible("Failed to save the detected virtualization mode in VellmoraOX.conf: " +
                        conf + " (CRT error 112)."))
        << LogText();
    EXPECT_EQ(Read(Conf()), kOriginal);
  }
}

#else  // Windows: Wine here runs in a KVM guest, whose processor reports a non-Microsoft
       // hypervisor.

TEST_F(VirtualizationBackendTest, AnotherVendorsHypervisorIsRefusedBeforeAnythingChanges) {
  // Runs only where the real processor reports another vendor's hypervisor.
  if (DetectHypervisor() != HypervisorState::kOther) {
    GTEST_SKIP() << "this machine's hypervisor is not another vendor's (\"" << HypervisorVendor()
                 << "\"): the refusal cannot be shown here";
  }
  EXPECT_FALSE(Configure());
  EXPECT_TRUE(Visible(kNonMicrosoft)) << LogText();
  EXPECT_EQ(Read(Conf()), kOriginal);
  EXPECT_FALSE(Exists(JoinPath(pd_, L"Engine")));
  EXPECT_FALSE(engine_.view.restart_required);
}

// Wine's dism.exe is a stand-in that claims success and it has no bcdedit.exe: both are still run
// by their system paths, and the missing one is reported through exit code 31. Only under Wine:
// on Windows this would switch the platform on.
TEST_F(VirtualizationBackendTest, TheSystemFoldersToolsRunByTheirPaths) {
  if (!RunningUnderWine()) GTEST_SKIP() << "would change this Windows machine";
  if (IsPlainFile(InSystemFolder(L"bcdedit.exe"))) GTEST_SKIP() << "this Wine has a bcdedit.exe";
  // Calls the platform switch directly, without going through ConfigureVirtualizationBackend.
  EXPECT_FALSE(SwitchHypervisorPlatformOn(engine_));
  const std::vector<std::string> dism = DiagnosticLines("WHPX DISM: ");
  ASSERT_EQ(dism.size(), 1u);
  // Only the start of the line is checked: dism ran and exited 0, while its output text varies.
  EXPECT_EQ(dism[0].rfind("WHPX DISM: launched=1, exit=0, launchError=0, output=", 0), 0u)
      << dism[0];
  // With bcdedit absent, the line reads launched=0 and exit 31, the same as a missing tool on the
  // simulated machine.
  EXPECT_EQ(DiagnosticLines("WHPX BCDEDIT: "),
            std::vector<std::string>{"WHPX BCDEDIT: launched=0, exit=31, launchError=0, output="});
  EXPECT_TRUE(
      Visible("Windows could not set hypervisorlaunchtype to auto (exit 31). See "
              "Vellmora-Instalacao.txt for the BCDEdit response."))
      << LogText();
}

#endif

}  // namespace
}  // namespace vellmora::testing
