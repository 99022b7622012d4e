// Mistakes on the command line end at once, with the reason on the terminal and an exit code a
// deployment tool can act on: an unknown option or a destination that is no drive is bad usage
// (2), a drive that cannot hold the installation says why (15), and a wizard that cannot be shown
// is not a success. The diagnostics take "C:" for the drive root "C:\" it names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/machine_operation_lock.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "support/child_process.h"
#include "support/log_cursor.h"
#include "support/test_machine.h"

namespace vellmora::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every mode's line of the usage.
const std::vector<std::string> kUsageLines = {
    "Usage:",
    "  VellmoraSetup.exe                        opens the wizard\r\n",
    "  VellmoraSetup.exe --install-all [drive] [--package-source <folder | https URL>]\r\n",
    "  VellmoraSetup.exe --preflight [drive] [--package-source <folder | https URL>]\r\n",
    "  VellmoraSetup.exe --debug-registry <path>\r\n",
    "  VellmoraSetup.exe --debug-com <path>\r\n",
    "  VellmoraSetup.exe --debug-pie64 <path>\r\n",
    "  VellmoraSetup.exe --uninstall\r\n",
    "  VellmoraSetup.exe --migrate-direct-player\r\n",
    "  VellmoraSetup.exe --help | /?\r\n",
};

// A Linux parent sees only the low byte of a simulated process's exit code.
int AsTheHostReportsIt(int exit_code) {
  return TestMachine::IsSimulated() ? exit_code & 0xFF : exit_code;
}

enum class Machine {
  kFresh,
  kInstalledOnC,
  kLockedByAnotherOperation,  // the test holds the machine lock, as a running installer would
};

struct CommandLineCase {
  const char* name;
  const wchar_t* command_line;
  Machine machine;
  int exit_code;
  std::vector<std::string> printed;      // each must stand in the output
  std::vector<std::string> not_printed;  // none may
  bool usage;                            // the usage is printed
};

// A product key and the two folders with the files by which the installer recognises its own
// installation on C:, and no more: each diagnostic then runs and reproduces a failure with its own
// code, never the rejection's 15.
void RegisterAnInstallationOnC() {
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"InstallDir",
                                  L"C:\\Vellmora"));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, L"DataDir",
                                  L"C:\\ProgramData\\Vellmora"));
  ASSERT_TRUE(MakeAdministratorsDirectory(L"C:\\Vellmora"));
  ASSERT_TRUE(MakeAdministratorsDirectory(L"C:\\ProgramData\\Vellmora"));
  ASSERT_TRUE(WriteTestFile(L"C:\\Vellmora\\Vellmora.exe", "MZ"));
  ASSERT_TRUE(WriteTestFile(L"C:\\ProgramData\\Vellmora\\VellmoraOX.conf", "klv.version=1\n"));
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  CommandLine() {
#if VELLMORA_PLATFORM_SIM
    // The wizard's child must report the missing window instead of opening one.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
#endif
  }
};

TEST_P(CommandLine, EndsWithItsExitCodeAndPrintsWhy) {
  const CommandLineCase& c = GetParam();
  TestMachine machine;
  if (c.machine == Machine::kInstalledOnC) {
    // The real machine's product key is not the test's to write.
    if (!TestMachine::IsSimulated()) GTEST_SKIP() << "needs the simulated machine";
    RegisterAnInstallationOnC();
  }
  MachineOperationLock other_operation;
  if (c.machine == Machine::kLockedByAnotherOperation) {
    ASSERT_TRUE(other_operation.Acquire(kMachineLockTimeoutMs));
  }
  LogCursor log;
  std::string output;
  ChildResult result = RunChildCapturingOutput(BuiltExecutable(VELLMORA_SETUP_EXE), c.command_line,
                                               machine.SimRoot(), &output);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, AsTheHostReportsIt(c.exit_code)) << output << log.NewText();
  for (const std::string& part : c.printed) {
    EXPECT_TRUE(Contains(output, part)) << part << "\n" << output;
  }
  for (const std::string& part : c.not_printed) {
    EXPECT_FALSE(Contains(output, part)) << part << "\n" << output;
  }
  for (const std::string& line : kUsageLines) {
    EXPECT_EQ(Contains(output, line), c.usage) << line << "\n" << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CommandLine,
    ::testing::Values(
        CommandLineCase{"Help", L"--help", Machine::kFresh, 0, {}, {"Exit code 0"}, true},
        CommandLineCase{
            "HelpInUpperCase", L" --HELP ", Machine::kFresh, 0, {}, {"Exit code 0"}, true},
        CommandLineCase{"HelpTheWindowsWay", L"/?", Machine::kFresh, 0, {}, {"Exit code 0"}, true},
        CommandLineCase{"MistypedMode",
                        L"--instal-all D:",
                        Machine::kFresh,
                        2,
                        {"Unknown option: --instal-all D:\r\n", "\r\nExit code 2; "},
                        {},
                        true},
        CommandLineCase{"SilentSwitchOfOtherInstallers",
                        L"/S",
                        Machine::kFresh,
                        2,
                        {"Unknown option: /S\r\n"},
                        {},
                        true},
        CommandLineCase{"ModeWithAWordTooMany",
                        L"--migrate-direct-player now",
                        Machine::kFresh,
                        2,
                        {"Unknown option: --migrate-direct-player now"},
                        {},
                        true},
        CommandLineCase{"DestinationThatIsNoDrive",
                        L"--install-all banana",
                        Machine::kFresh,
                        2,
                        {"\"banana\" is not a drive"},
                        {"DRIVE REJECTED"},
                        true},
        CommandLineCase{"PreflightOfNoDrive",
                        L"--preflight \"banana\"",
                        Machine::kFresh,
                        2,
                        {"\"banana\" is not a drive"},
                        {},
                        true},
        CommandLineCase{"RemovableDrive",
                        L"--install-all E:",
                        Machine::kFresh,
                        15,
                        {"DRIVE REJECTED: not a fixed disk; requested=E:\r\nExit code 15; "},
                        {"Downloading"},
                        false},
        CommandLineCase{"DriveThatDoesNotExist",
                        L"--install-all Q:",
                        Machine::kFresh,
                        15,
                        {"DRIVE REJECTED: the drive does not exist; requested=Q:\r\n"},
                        {"not a fixed disk"},
                        false},
        CommandLineCase{"DiagnosticOnARemovableDrive",
                        L"--debug-com E:\\",
                        Machine::kFresh,
                        15,
                        {"DRIVE REJECTED: not a fixed disk; the diagnostic was not started; "
                         "requested=E:\\\r\n"},
                        {},
                        false},
        // A second installation while another operation runs is told at once, before any
        // download, with the busy code.
        CommandLineCase{"InstallationWhileAnotherOperationRuns",
                        L"--install-all D:",
                        Machine::kLockedByAnotherOperation,
                        170,
                        {"Operation failed: Another Vellmora installation or driver operation is "
                         "in progress.\r\nExit code 170; "},
                        {"Downloading", "Step 1/4"},
                        false},
        CommandLineCase{"WizardWithoutADesktop",
                        L"",
                        Machine::kFresh,
                        1,
                        {"The wizard could not be shown: ", "Exit code 1; "},
                        {},
                        false},
        CommandLineCase{"RegistryDiagnosticOfTheDriveLetter",
                        L"--debug-registry C:",
                        Machine::kInstalledOnC,
                        29,
                        {"Registry diagnostic target: install=C:\\Vellmora, "},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"RegistryDiagnosticOfTheDriveRoot",
                        L"--debug-registry C:\\",
                        Machine::kInstalledOnC,
                        29,
                        {"Registry diagnostic target: install=C:\\Vellmora, "},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"ComDiagnosticOfTheDriveLetter",
                        L"--debug-com c:",
                        Machine::kInstalledOnC,
                        1114,
                        {"COM diagnostic target: C:\\Vellmora."},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"ComDiagnosticOfTheDriveRoot",
                        L"--debug-com C:\\",
                        Machine::kInstalledOnC,
                        1114,
                        {"COM diagnostic target: C:\\Vellmora."},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"Pie64DiagnosticOfTheDriveLetter",
                        L"--debug-pie64 C:",
                        Machine::kInstalledOnC,
                        1603,
                        {"Pie64 diagnostic target: C:\\ProgramData\\Vellmora."},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"Pie64DiagnosticOfTheDriveRoot",
                        L"--debug-pie64 C:\\",
                        Machine::kInstalledOnC,
                        1603,
                        {"Pie64 diagnostic target: C:\\ProgramData\\Vellmora."},
                        {"DRIVE REJECTED"},
                        false},
        CommandLineCase{"DiagnosticOfAnotherDrive",
                        L"--debug-registry D:",
                        Machine::kInstalledOnC,
                        15,
                        {"DRIVE REJECTED: Vellmora is installed on C:\\; the diagnostic was not "
                         "started; requested=D:\r\nExit code 15; "},
                        {"diagnostic target"},
                        false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace vellmora::testing
