// The kept machine by hand: sim-machine runs a Windows command line on it as the machine's own
// process start does and reads its registry; what the installer places there runs on the host.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/registry_access.h"
#include "platform/files.h"
#include "platform/sim/sim_control.h"
#include "support/child_process.h"
#include "support/test_machine.h"

namespace vellmora::testing {
namespace {

// exit_code stays -1 when no pipe could be made or the child did not exit normally.
struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Forks, execs the sim-machine tool in the child, gathers its combined output until end of file,
// then waits for its status.
ToolRun RunSimMachine(const std::vector<std::string>& arguments) {
  ToolRun run;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output and error share one pipe, so their text arrives interleaved in the order it
    // was written.
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // argv[0] is the tool's own path. execv takes char* const*, hence the const_cast, and needs
    // the closing nullptr; the strings live until execv replaces the process.
    std::vector<char*> argv = {const_cast<char*>(VELLMORA_SIM_MACHINE_EXE)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VELLMORA_SIM_MACHINE_EXE, argv.data());
    // Reached only when execv fails; _exit skips the stdio buffers and exit handlers copied from
    // the parent.
    _exit(127);
  }
  // Without this close the pipe keeps a writer in the parent, and read would never return 0.
  close(pipe_ends[1]);
  char buffer[4096];
  // Draining before waitpid keeps a child with a lot of output from blocking on a full pipe.
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool ExecutableOnTheHost(const platform::Path& path) {
  struct stat st {};
  // False when the host file is missing; otherwise only the owner's execute bit is checked.
  return stat(sim::HostPathOf(path).c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SimMachineTool, RunStartsAQuotedProgramPathAndEndsWithItsExitCode) {
  TestMachine machine;
  // The folder name has a space, which is why the program path is quoted below.
  ASSERT_TRUE(MakeTestDirectories(machine.In(L"Kept Setup")));
  const std::wstring program =
      StartableOnMachine(VELLMORA_SETUP_EXE, machine, L"Kept Setup\\VellmoraSetup.exe");
  ASSERT_FALSE(program.empty());
  // Each wide character is narrowed on its own, which only holds for ASCII paths.
  const std::string quoted = "\"" + std::string(program.begin(), program.end()) + "\"";

  ToolRun help = RunSimMachine({"run", machine.SimRoot(), quoted + " --help"});
  EXPECT_EQ(help.exit_code, 0) << help.output;
  // Help text ends its lines with CRLF, as a Windows program writes them.
  EXPECT_TRUE(Contains(help.output, "  VellmoraSetup.exe --uninstall\r\n")) << help.output;

  // A misspelled option exits 2 and echoes the rest of the command line in its message.
  ToolRun mistake = RunSimMachine({"run", machine.SimRoot(), quoted + " --instal-all D:"});
  EXPECT_EQ(mistake.exit_code, 2) << mistake.output;
  EXPECT_TRUE(Contains(mistake.output, "Unknown option: --instal-all D:")) << mistake.output;

  // A program that cannot be found makes the tool itself exit 1.
  ToolRun missing = RunSimMachine({"run", machine.SimRoot(), "\"C:\\No Such\\Program.exe\""});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.output, "cannot start")) << missing.output;
}

// Windows runs any file it may read; the host only one with an execute bit.
TEST(SimMachineTool, FilesTheMachineCreatesOrCopiesAreExecutableOnTheHost) {
  TestMachine machine;
  const platform::Path written = machine.In(L"Written.exe");
  ASSERT_TRUE(WriteTestFile(written, "#!/bin/sh\nexit 0\n"));
  EXPECT_TRUE(ExecutableOnTheHost(written));
  const platform::Path copied = machine.In(L"Copied.exe");
  ASSERT_EQ(platform::CopyFileW(written, copied, true), platform::kErrorSuccess);
  EXPECT_TRUE(ExecutableOnTheHost(copied));
}

TEST(SimMachineTool, RegQueryShowsAKeyOrOneValue) {
  TestMachine machine;
  const wchar_t* key = L"SOFTWARE\\Ostrevin\\Vellmora";
  ASSERT_TRUE(
      WriteRegistryString(RegistryRoot::kLocalMachine, key, L"InstallDir", L"C:\\Vellmora"));
  ASSERT_TRUE(WriteRegistryDword(RegistryRoot::kLocalMachine, key, L"ComIdentityVersion", 4));
  ASSERT_TRUE(WriteRegistryString(RegistryRoot::kLocalMachine, L"SOFTWARE\\Ostrevin\\Vellmora\\Sub",
                                  L"Name", L"x"));

  ToolRun value = RunSimMachine(
      {"reg-query", machine.SimRoot(), "HKLM\\SOFTWARE\\Ostrevin\\Vellmora", "InstallDir"});
  EXPECT_EQ(value.exit_code, 0) << value.output;
  EXPECT_EQ(value.output, "C:\\Vellmora\n");

  // The long root name works too. A key listing shows each value as name, type and data separated
  // by four spaces, DWORDs in hex, and subkeys as full paths.
  ToolRun whole = RunSimMachine(
      {"reg-query", machine.SimRoot(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevin\\Vellmora"});
  EXPECT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_TRUE(Contains(whole.output, "    InstallDir    REG_SZ    C:\\Vellmora\n")) << whole.output;
  EXPECT_TRUE(Contains(whole.output, "    ComIdentityVersion    REG_DWORD    0x4\n"))
      << whole.output;
  EXPECT_TRUE(Contains(whole.output, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevin\\Vellmora\\Sub\n"))
      << whole.output;

  // A missing key and a missing value both exit 1.
  EXPECT_EQ(RunSimMachine({"reg-query", machine.SimRoot(), "HKLM\\SOFTWARE\\NoSuchKey"}).exit_code,
            1);
  EXPECT_EQ(RunSimMachine({"reg-query", machine.SimRoot(), "HKLM\\SOFTWARE\\Ostrevin\\Vellmora",
                           "NoSuchValue"})
                .exit_code,
            1);
}

}  // namespace
}  // namespace vellmora::testing
