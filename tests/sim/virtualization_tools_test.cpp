// The machine's dism.exe and bcdedit.exe: what each command line does to the machine, the exit
// codes above 255 that a host process cannot return itself, the record of every run, and the
// failures a test sets.

#include <gtest/gtest.h>

#include <string>

#include "base/installer_engine.h"
#include "base/run_captured.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/sim/sim_control.h"
#include "support/test_machine.h"

namespace {

using vellmora::testing::TestMachine;

// The tests use the presence of this library as the sign that the platform feature is on.
constexpr const wchar_t* kLibrary = L"C:\\Windows\\System32\\WinHvPlatform.dll";

// Every test gets a new TestMachine and engine from the fixture's members.
class SimVirtualizationTools : public ::testing::Test {
 protected:
  // ran is false when the tool could not be started, as in the start-error and missing-file cases
  // below; error then says why.
  struct Result {
    bool ran = false;
    std::uint32_t exit_code = 0;
    std::string output;
    platform::Win32Error error = 0;
  };
  // The command line is the quoted System32 path followed by arguments, which must begin with
  // their own space. For example, dism.exe with " /Online" gives "C:\Windows\System32\dism.exe" in
  // quotes, then /Online. Each run may take up to 30000 ms.
  Result Run(const wchar_t* tool, const std::wstring& arguments) {
    Result result;
    result.ran = vellmora::RunCaptured(
        engine_, vellmora::QuoteArgument(vellmora::System32Dir() + L"\\" + tool) + arguments, 30000,
        &result.exit_code, &result.output, &result.error);
    return result;
  }
  // Any error from GetFileStatus, not only file-not-found, counts as the file being absent.
  static bool LibraryPresent() {
    platform::FileStatus status;
    return platform::GetFileStatus(kLibrary, &status) == platform::kErrorSuccess;
  }

  TestMachine machine_;
  vellmora::InstallerEngine engine_;
};

TEST_F(SimVirtualizationTools, DismEnablesThePlatformOnceAndAsksForARestart) {
  const std::wstring enable =
      L" /Online /Enable-Feature /FeatureName:HypervisorPlatform /All /NoRestart /English";
  // The library is deleted first, so that finding it after the enable shows the enable put it in
  // place.
  ASSERT_EQ(platform::DeleteFileW(kLibrary), platform::kErrorSuccess);
  Result first = Run(L"dism.exe", enable);
  ASSERT_TRUE(first.ran);
  EXPECT_EQ(first.exit_code, 3010u);
  EXPECT_NE(first.output.find("Restart Windows to complete this operation."), std::string::npos);
  EXPECT_TRUE(LibraryPresent());

  // The second enable finds the feature already on: it exits 0 and asks for no restart.
  Result again = Run(L"dism.exe", enable);
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_EQ(again.output.find("Restart Windows"), std::string::npos);

  // Both runs are in the record, each with the full command line the tool received and its exit
  // code.
  const std::vector<sim::SystemToolRun> runs = sim::SystemToolRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].tool, L"dism.exe");
  EXPECT_EQ(runs[0].command_line, L"\"C:\\Windows\\System32\\dism.exe\"" + enable);
  EXPECT_EQ(runs[0].exit_code, 3010u);
  EXPECT_EQ(runs[1].exit_code, 0u);
}

TEST_F(SimVirtualizationTools, DismRefusals) {
  struct Case {
    const char* name;
    bool elevated;
    std::wstring arguments;
    std::uint32_t exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"not elevated", false, L" /Online /Enable-Feature /FeatureName:HypervisorPlatform", 740,
       "Elevated permissions are required to run DISM."},
      {"an unknown feature", true, L" /Online /Enable-Feature /FeatureName:NoSuchFeature",
       0x800F080Cu, "Feature name NoSuchFeature is unknown."},
      {"an unknown option", true, L" /Online /Enable-Feature /Bogus", 87,
       "The /Bogus option is unknown."},
      {"no image named", true, L" /Enable-Feature /FeatureName:HypervisorPlatform", 87,
       "The command line is not complete."},
  };
  // Every case sets the elevation itself, so that no case depends on the one before it.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sim::SetElevated(test.elevated);
    Result result = Run(L"dism.exe", test.arguments);
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.exit_code, test.exit_code);
    EXPECT_NE(result.output.find(test.says), std::string::npos) << result.output;
  }
  EXPECT_TRUE(LibraryPresent());  // a new machine's, untouched
}

TEST_F(SimVirtualizationTools, BcdeditKeepsTheHypervisorLaunchType) {
  // A new machine has no hypervisorlaunchtype setting, and it reads back as empty.
  EXPECT_EQ(sim::BootSetting("hypervisorlaunchtype"), "");
  Result set = Run(L"bcdedit.exe", L" /set hypervisorlaunchtype auto");
  EXPECT_EQ(set.exit_code, 0u);
  EXPECT_EQ(set.output, "The operation completed successfully.\r\n");
  // The value given as auto is kept as Auto. The next run names {current} as the target and uses
  // Off, and it writes the same setting.
  EXPECT_EQ(sim::BootSetting("hypervisorlaunchtype"), "Auto");
  EXPECT_EQ(Run(L"bcdedit.exe", L" /set {current} hypervisorlaunchtype Off").exit_code, 0u);
  EXPECT_EQ(sim::BootSetting("hypervisorlaunchtype"), "Off");

  // An unknown value, a missing setting and an unknown command each give exit 1 with the same
  // fixed text.
  for (const wchar_t* wrong : {L" /set hypervisorlaunchtype sometimes", L" /set", L" /enum x"}) {
    Result refused = Run(L"bcdedit.exe", wrong);
    EXPECT_EQ(refused.exit_code, 1u);
    EXPECT_EQ(refused.output, "The parameter is incorrect.\r\n");
  }
  // When the process is unelevated the set is refused, and the setting keeps Off from the last
  // accepted run.
  sim::SetElevated(false);
  Result denied = Run(L"bcdedit.exe", L" /set hypervisorlaunchtype auto");
  EXPECT_EQ(denied.exit_code, 1u);
  EXPECT_NE(denied.output.find("Access is denied."), std::string::npos);
  EXPECT_EQ(sim::BootSetting("hypervisorlaunchtype"), "Off");
}

TEST_F(SimVirtualizationTools, ATestSetsExitCodesAndOutputAndTakesToolsAway) {
  // A set failure replaces the tool's own behaviour: the run returns exactly the exit code and
  // output given here.
  sim::SetSystemToolFailure(L"dism.exe", {.exit_code = 0x800F0922u, .output = "Error: 0x800f0922"});
  Result failed = Run(L"dism.exe", L" /Online");
  EXPECT_EQ(failed.exit_code, 0x800F0922u);
  EXPECT_EQ(failed.output, "Error: 0x800f0922");

  // A start_error makes the start itself fail, so ran is false and error carries the given code.
  sim::SetSystemToolFailure(L"bcdedit.exe", {.start_error = 1260});
  Result blocked = Run(L"bcdedit.exe", L" /set hypervisorlaunchtype auto");
  EXPECT_FALSE(blocked.ran);
  EXPECT_EQ(blocked.error, 1260u);

  // An empty failure clears the one set for bcdedit. Deleting the file then shows that a missing
  // tool fails to start with file-not-found.
  sim::SetSystemToolFailure(L"bcdedit.exe", {});
  ASSERT_EQ(platform::DeleteFileW(L"C:\\Windows\\System32\\bcdedit.exe"), platform::kErrorSuccess);
  Result missing = Run(L"bcdedit.exe", L" /set hypervisorlaunchtype auto");
  EXPECT_FALSE(missing.ran);
  EXPECT_EQ(missing.error, platform::kErrorFileNotFound);

  // Only the run that started is in the record.
  EXPECT_EQ(sim::SystemToolRuns().size(), 1u);
}

}  // namespace
