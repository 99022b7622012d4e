// A program that starts another one through the process seam and ends at once, for the contract
// test of ending a process that the caller did not start. Its arguments are the command line to
// start (a program named without a folder is found beside this one); it writes the started
// process's id to standard output. Exit code: 0 once it started, else the Windows error.

#include <cstdio>
#include <string>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 87;
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += L' ';
    for (const char* c = argv[i]; *c; ++c) command_line += static_cast<wchar_t>(*c);
  }
  platform::ProcessInformation started;
  const platform::Win32Error error = platform::CreateProcessW(
      command_line, false, platform::kCreateNoWindow, platform::StartupInfo{}, &started);
  if (error != platform::kErrorSuccess) return static_cast<int>(error);
  std::printf("%u\n", static_cast<unsigned>(started.process_id));
  std::fflush(stdout);
  return 0;
}
