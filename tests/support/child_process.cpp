/*
 * Starts, waits on and kills test child processes, with one implementation over CreateProcessW for
 * Windows and one over fork and exec for the simulated machine. ChildProcess keeps a single handle
 * or pid in process_, which is -1 when there is no child. Start or Adopt sets it, and a finished
 * Wait, Kill or the destructor clears it, so each child is closed or reaped once. RunChild,
 * RunChildCapturingOutput and RunChildWithArguments each build a ChildProcess, start it and wait
 * for it. On the simulated machine the child finds its machine through VELLMORA_SIM_MACHINE.
 */
#include "child_process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "test_machine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"
#endif

namespace vellmora::testing {

#ifdef _WIN32

// The image path is quoted again as the first token of the line, because CreateProcessW hands the
// child the whole line as written. The sim_root parameter has no use here.
bool ChildProcess::Start(const std::string& executable, const std::wstring& command_line,
                         const std::string&, const std::string& output_file) {
  std::wstring exe(executable.begin(), executable.end());
  std::wstring line = L"\"" + exe + L"\" " + command_line;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!output_file.empty()) {
    // The handle is made inheritable, and inheritance is switched on only when a file was opened.
    // Standard output and error then both write to that one file.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    std::wstring name(output_file.begin(), output_file.end());
    output = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION info = {};
  BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr,
                                output != INVALID_HANDLE_VALUE, 0, nullptr, nullptr, &startup, &info);
  // The parent's copy is closed right after the start. The child keeps its inherited copy, so the
  // file stays open only as long as the child does.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!started) return false;
  CloseHandle(info.hThread);
  // The process handle goes into the same long long slot that holds a pid on the other platform.
  // The thread handle is not needed, so it is closed.
  process_ = reinterpret_cast<long long>(info.hProcess);
  return true;
}

ChildResult ChildProcess::Wait(int timeout_ms) {
  ChildResult result;
  if (process_ == -1) return result;
  result.started = true;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  // Any result other than signalled, including a timeout or a failed wait, kills the child and
  // returns started but not finished.
  if (WaitForSingleObject(process, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
    Kill();
    return result;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  process_ = -1;
  result.finished = true;
  // The cast to int turns a code above INT_MAX negative; 0x800F0922 is one such code.
  result.exit_code = static_cast<int>(code);
  return result;
}

void ChildProcess::Kill() {
  if (process_ == -1) return;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  // The killed child gets exit code 1. The wait of up to 5 s lets it end before its handle is
  // closed.
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
  process_ = -1;
}

std::string BuiltExecutable(const char* build_path) {
  // The build tree is reached through Wine's Z: drive, the host's /.
  std::string path = build_path;
  // For example, /home/b/x.exe becomes Z:\home\b\x.exe. A relative path only has its slashes
  // turned around.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

#else

bool ChildProcess::Start(const std::string& executable, const std::wstring& command_line,
                         const std::string& sim_root, const std::string& output_file) {
  // The simulated entry reads its line as UTF-8.
  std::string line = sim::internal::ToUtf8(command_line);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The variable is set only in the forked child, so the test process's own environment is left
    // unchanged.
    if (!sim_root.empty()) setenv("VELLMORA_SIM_MACHINE", sim_root.c_str(), 1);
    if (!output_file.empty()) {
      // O_CLOEXEC closes the original descriptor at exec, while the dup2 copies on 1 and 2 stay
      // open. Exit 126 reports a failed redirection and 127 a failed exec; Wait sees both as
      // ordinary exit codes.
      int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
        _exit(126);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
    // The whole command line goes in as one argv element and is not split. An empty line adds no
    // element at all.
    if (!command_line.empty()) argv.push_back(line.data());
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  process_ = pid;
  return true;
}

ChildResult ChildProcess::Wait(int timeout_ms) {
  ChildResult result;
  if (process_ == -1) return result;
  result.started = true;
  // The loop polls with WNOHANG every 5 ms instead of blocking, so that the deadline can be
  // checked.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
    if (done == static_cast<pid_t>(process_)) {
      process_ = -1;
      result.finished = true;
      // A death by signal maps to 128 plus the signal number; SIGKILL, which is 9, gives 137.
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
    // On timeout, Kill reaps the child and finished stays false.
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Kill() {
  if (process_ == -1) return;
  kill(static_cast<pid_t>(process_), SIGKILL);
  int status = 0;
  // This blocking waitpid reaps the killed child, so no zombie is left behind.
  waitpid(static_cast<pid_t>(process_), &status, 0);
  process_ = -1;
}

// On the host the build path is used as it is.
std::string BuiltExecutable(const char* build_path) { return build_path; }

#endif

std::wstring StartableOnMachine(const char* build_path, const TestMachine& machine,
                                const std::wstring& name) {
  std::string built = BuiltExecutable(build_path);
  // Off the simulation the built path is started directly. It is widened byte by byte, so it is
  // intact only when it is ASCII.
  if (!TestMachine::IsSimulated()) return std::wstring(built.begin(), built.end());
  // The built file is copied byte for byte into the sandbox under name. An empty Path reports that
  // the write failed.
  platform::Path copy = machine.In(name);
  std::ifstream in(built, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return WriteTestFile(copy, bytes.str()) ? copy : platform::Path();
}

// A child still running when the object goes away is killed and reaped.
ChildProcess::~ChildProcess() { Kill(); }

ChildResult RunChildWithArguments(const std::string& executable,
                                  const std::vector<std::wstring>& arguments,
                                  const std::string& sim_root, int timeout_ms) {
#ifdef _WIN32
  std::wstring line;
  // Each argument is wrapped in double quotes and joined with spaces, so {a, b c} gives "a" "b c".
  // Quotes inside an argument are not escaped.
  for (const auto& argument : arguments) line += (line.empty() ? L"\"" : L" \"") + argument + L"\"";
  return RunChild(executable, line, sim_root, timeout_ms);
#else
  std::vector<std::string> narrow;
  // Each argument is narrowed character by character, which keeps only ASCII intact.
  for (const auto& argument : arguments) narrow.emplace_back(argument.begin(), argument.end());
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (!sim_root.empty()) setenv("VELLMORA_SIM_MACHINE", sim_root.c_str(), 1);
    // Unlike Start, each argument becomes its own argv element, and output is not redirected.
    std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
    for (auto& argument : narrow) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  ChildProcess child;
  // Adopt hands the pid to a ChildProcess, so Wait reaps it on finish or timeout, and the
  // destructor reaps it otherwise.
  child.Adopt(pid);
  return child.Wait(timeout_ms);
#endif
}

ChildResult RunChild(const std::string& executable, const std::wstring& command_line,
                     const std::string& sim_root, int timeout_ms) {
  ChildProcess child;
  // A failed start returns a default result, whose started flag is false.
  if (!child.Start(executable, command_line, sim_root)) return {};
  return child.Wait(timeout_ms);
}

ChildResult RunChildCapturingOutput(const std::string& executable, const std::wstring& command_line,
                                    const std::string& sim_root, std::string* output,
                                    int timeout_ms) {
  output->clear();
  // A name of its own for every run: a grandchild that inherited the last run's file may still
  // hold it open, and a file deleted while open keeps its name until it is closed.
  static int runs = 0;
  // The process id and a per-process counter make the name unique; for example, the third run of
  // process 4321 writes vellmora-child-output-4321-3.txt.
  const platform::Path file_name = platform::GetTempPathW() + L"vellmora-child-output-" +
                                   std::to_wstring(platform::GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++runs) + L".txt";
#ifdef _WIN32
  const std::string host_file(file_name.begin(), file_name.end());
#else
  // The child writes through the host's file system; the test reads back through the machine.
  const std::string host_file = sim::HostPathOf(file_name);
#endif
  ChildProcess child;
  if (!child.Start(executable, command_line, sim_root, host_file)) return {};
  ChildResult result = child.Wait(timeout_ms);
  // The file is read after Wait, also after a timeout, so a killed child's partial output is still
  // returned.
  ReadTestFile(file_name, output);
#ifdef _WIN32
  platform::DeleteFileW(file_name);
#else
  // Gone as it came, through the host: the machine's elevated test process never changes the
  // user's TEMP by path.
  std::error_code ignored;
  // A removal error is ignored and does not change the returned result.
  std::filesystem::remove(host_file, ignored);
#endif
  return result;
}

}  // namespace vellmora::testing
