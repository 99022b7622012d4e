// sim-machine: makes and inspects simulated Windows machines for scripts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"
#include "platform/sync.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  sim-machine create ROOT [--drive L:TYPE:FREEBYTES]... [--user NAME] [--not-elevated]\n"
    "                          [--listener PORT]...\n"
    "      a fresh machine (any --drive replaces the default C: D: fixed, E: removable,\n"
    "      Z: network; TYPE is fixed, removable, network, cdrom or ramdisk; FREEBYTES may end\n"
    "      in K, M, G or T)\n"
    "  sim-machine host-path ROOT WINDOWS-PATH      the host path behind a Windows path\n"
    "  sim-machine windows-path ROOT HOST-PATH      the Windows path of a host path\n"
    "  sim-machine set-elevated ROOT yes|no\n"
    "  sim-machine set-local-system ROOT yes|no     processes run as LocalSystem in session 0\n"
    "  sim-machine set-console-user ROOT yes|no     whether the user is signed in at the console\n"
    "  sim-machine set-free-bytes ROOT LETTER FREEBYTES\n"
    "  sim-machine add-fault ROOT KIND NTH ERROR PATTERN\n"
    "      a fault for processes started later (kinds: see sim_control.h)\n"
    "  sim-machine add-host ROOT ADDRESS NAME        a line of the machine's hosts file\n"
    "  sim-machine trust ROOT CA.pem                 a certificate for the machine's root store\n"
    "  sim-machine port-proxy ROOT LISTEN-PORT CONNECT-PORT\n"
    "      connections to 127.0.0.1:LISTEN-PORT go to 127.0.0.1:CONNECT-PORT (netsh portproxy)\n"
    "  sim-machine run ROOT \"COMMAND LINE\"\n"
    "      starts a Windows command line on the machine as its own process start does (a quoted\n"
    "      program path included, e.g. an uninstall entry's QuietUninstallString), passes its\n"
    "      output through and exits with its exit code (one above 255 is printed on stderr and\n"
    "      exits 255: the host keeps one byte)\n"
    "  sim-machine reg-query ROOT KEY [VALUE]\n"
    "      the key's values and sub-keys, or VALUE's data alone; KEY starts with HKLM (the\n"
    "      64-bit view), HKCU, HKCR or HKU, or their long names\n";

// Every malformed command line ends here, with the usage text on stderr and exit code 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Parses decimal digits with an optional single upper-case suffix K, M, G or T, a shift of 10, 20,
// 30 or 40 bits. For example, "20G" gives 20 << 30 = 21474836480. No digits, or any other suffix
// such as "k" or "KB", fails.
bool ParseBytes(const std::string& text, std::uint64_t* bytes) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  std::string suffix = end;
  int shift = suffix.empty() ? 0 : suffix == "K" ? 10 : suffix == "M" ? 20 : suffix == "G" ? 30
                                 : suffix == "T" ? 40 : -1;
  if (shift < 0) return false;
  *bytes = static_cast<std::uint64_t>(value) << shift;
  return true;
}

// Expects the letter alone before the first colon: "e:removable:8G" gives letter 'E', type
// "removable" and 8 << 30 bytes. TYPE is not checked here, and a missing second colon fails.
bool ParseDrive(const std::string& text, sim::DriveOptions* drive) {
  size_t first = text.find(':');
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (first != 1 || second == std::string::npos) return false;
  drive->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  drive->type = text.substr(2, second - 2);
  return ParseBytes(text.substr(second + 1), &drive->free_bytes);
}

int Create(const std::vector<std::string>& args) {
  sim::MachineOptions options;
  std::vector<sim::DriveOptions> drives;
  std::vector<std::uint16_t> listeners;
  bool listeners_given = false;
  // args[0] is ROOT, so options start at 1. A flag that needs a value matches only when one
  // follows, so a trailing --drive falls through to Usage.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_value = i + 1 < args.size();
    if (arg == "--drive" && has_value) {
      sim::DriveOptions drive;
      if (!ParseDrive(args[++i], &drive)) {
        std::fprintf(stderr, "sim-machine: bad --drive %s (expected L:TYPE:FREEBYTES)\n",
                     args[i].c_str());
        return 2;
      }
      drives.push_back(drive);
    } else if (arg == "--user" && has_value) {
      options.user = args[++i];
    } else if (arg == "--not-elevated") {
      options.elevated = false;
    } else if (arg == "--listener" && has_value) {
      listeners_given = true;
      listeners.push_back(static_cast<std::uint16_t>(std::strtoul(args[++i].c_str(), nullptr, 10)));
    } else {
      return Usage();
    }
  }
  // The defaults are replaced only by what was given, and one --drive drops every default drive.
  if (!drives.empty()) options.drives = drives;
  if (listeners_given) options.tcp_listeners = listeners;
  return sim::CreateMachine(args[0], options) ? 0 : 1;
}

int RunOnMachine(const std::string& command_line) {
  platform::UniqueHandle read_end, write_end;
  // The pipe is created inheritable and its read end is then taken back, so the child inherits
  // only the write end, which carries both its stdout and its stderr.
  platform::Win32Error error = platform::CreatePipe(true, &read_end, &write_end);
  if (error == platform::kErrorSuccess) {
    error = platform::SetHandleInformation(read_end.Get(), platform::kHandleFlagInherit, 0);
  }
  platform::ProcessInformation process;
  if (error == platform::kErrorSuccess) {
    platform::StartupInfo startup;
    startup.use_std_handles = true;
    startup.std_output = write_end.Get();
    startup.std_error = write_end.Get();
    // The UTF-8 command line is widened with FromUtf8, so any stray bytes travel as escapes.
    error = platform::CreateProcessW(sim::internal::FromUtf8(command_line), true,
                                     platform::kCreateNoWindow, startup, &process);
  }
  if (error != platform::kErrorSuccess) {
    std::fprintf(stderr, "sim-machine: the machine cannot start %s (Windows error %u)\n",
                 command_line.c_str(), error);
    return 1;
  }
  // Only the child keeps the pipe open now: the reads end with its output.
  write_end.Reset();
  char buffer[4096];
  std::uint32_t got = 0;
  // Output is copied and flushed chunk by chunk as it arrives; the loop ends on a read error or a
  // zero-byte read.
  while (platform::ReadFile(read_end.Get(), buffer, sizeof buffer, &got) ==
             platform::kErrorSuccess &&
         got > 0) {
    std::fwrite(buffer, 1, got, stdout);
    std::fflush(stdout);
  }
  // Reading ends when the pipe's writers close, which can come before the exit, so the wait
  // follows it.
  platform::WaitForSingleObject(process.process.Get(), platform::kInfinite);
  std::uint32_t exit_code = 0;
  if (platform::GetExitCodeProcess(process.process.Get(), &exit_code) != platform::kErrorSuccess) {
    std::fprintf(stderr, "sim-machine: the exit code of %s cannot be read\n", command_line.c_str());
    return 1;
  }
  // The host keeps one byte of exit status, so larger codes are printed and collapsed to 255
  // instead of wrapping.
  if (exit_code > 255) {
    std::fprintf(stderr, "sim-machine: exit code %u\n", exit_code);
    return 255;
  }
  return static_cast<int>(exit_code);
}

struct RootName {
  const char* name;
  platform::RegistryRoot root;
};
// Short and long names of each root, which ParseKey matches in any case.
constexpr RootName kRootNames[] = {
    {"HKLM", platform::RegistryRoot::kLocalMachine},
    {"HKEY_LOCAL_MACHINE", platform::RegistryRoot::kLocalMachine},
    {"HKCU", platform::RegistryRoot::kCurrentUser},
    {"HKEY_CURRENT_USER", platform::RegistryRoot::kCurrentUser},
    {"HKCR", platform::RegistryRoot::kClassesRoot},
    {"HKEY_CLASSES_ROOT", platform::RegistryRoot::kClassesRoot},
    {"HKU", platform::RegistryRoot::kUsers},
    {"HKEY_USERS", platform::RegistryRoot::kUsers},
};

// The hive is the text before the first backslash: "hklm\Software\X" gives kLocalMachine and
// "Software\X", while "HKCU" or "HKCU\" gives an empty sub-key, the root itself. Both names are
// widened so that EqualsIgnoringCase applies.
bool ParseKey(const std::string& key, platform::RegistryRoot* root, std::wstring* sub_key) {
  const std::string hive = key.substr(0, key.find('\\'));
  for (const RootName& name : kRootNames) {
    if (sim::internal::EqualsIgnoringCase(sim::internal::FromUtf8(hive),
                                          sim::internal::FromUtf8(name.name))) {
      *root = name.root;
      *sub_key = hive.size() < key.size() ? sim::internal::FromUtf8(key.substr(hive.size() + 1))
                                          : std::wstring();
      return true;
    }
  }
  return false;
}

// Any type outside these six prints as REG_NONE.
const char* TypeName(std::uint32_t type) {
  switch (type) {
    case platform::kRegSz:
      return "REG_SZ";
    case platform::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case platform::kRegBinary:
      return "REG_BINARY";
    case platform::kRegDword:
      return "REG_DWORD";
    case platform::kRegMultiSz:
      return "REG_MULTI_SZ";
    case platform::kRegQword:
      return "REG_QWORD";
    default:
      return "REG_NONE";
  }
}

// The data as reg.exe shows it: strings as text (a multi-string's parts joined by \0), numbers
// in hexadecimal, anything else as hexadecimal bytes.
std::string DataText(std::uint32_t type, const std::vector<std::uint8_t>& data) {
  char number[32];
  // Numbers are copied from the first 4 or 8 bytes in host byte order; shorter data falls through
  // to the hex dump.
  if (type == platform::kRegDword && data.size() >= 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    std::snprintf(number, sizeof number, "0x%x", value);
    return number;
  }
  if (type == platform::kRegQword && data.size() >= 8) {
    unsigned long long value = 0;
    std::memcpy(&value, data.data(), 8);
    std::snprintf(number, sizeof number, "0x%llx", value);
    return number;
  }
  if (type == platform::kRegSz || type == platform::kRegExpandSz || type == platform::kRegMultiSz) {
    std::wstring text;
    // String data is read as 16-bit little-endian units, and an odd last byte is ignored. Trailing
    // NULs are dropped before the parts are split.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    }
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    std::string utf8;
    // Each inner NUL becomes a backslash and 0, so multi-string data holding "a" and "b" prints
    // a\0b, and empty data prints an empty line.
    for (std::wstring::size_type start = 0;;) {
      std::wstring::size_type end = text.find(L'\0', start);
      utf8 += sim::internal::ToUtf8(text.substr(start, end - start));
      if (end == std::wstring::npos) break;
      utf8 += "\\0";
      start = end + 1;
    }
    return utf8;
  }
  // Each byte prints as two upper-case hex digits with no separator, so 01 FF gives 01FF.
  std::string hex;
  for (std::uint8_t byte : data) {
    std::snprintf(number, sizeof number, "%02X", byte);
    hex += number;
  }
  return hex;
}

// The first call asks for the size with no buffer, then data is sized to it for the second call;
// either call failing reports no value.
bool QueryValue(const platform::RegistryKey& key, const std::wstring& name, std::uint32_t* type,
                std::vector<std::uint8_t>* data) {
  std::uint32_t size = 0;
  if (platform::RegQueryValueExW(key, name.c_str(), type, nullptr, &size) !=
      platform::kErrorSuccess) {
    return false;
  }
  data->resize(size);
  return platform::RegQueryValueExW(key, name.c_str(), type, data->data(), &size) ==
         platform::kErrorSuccess;
}

int RegQuery(const std::vector<std::string>& args) {
  platform::RegistryRoot root;
  std::wstring sub_key;
  if (!ParseKey(args[1], &root, &sub_key)) return Usage();
  std::uint32_t access = platform::kKeyRead;
  // HKLM is opened in its 64-bit view, as the usage text promises; the other roots get plain read
  // access.
  if (root == platform::RegistryRoot::kLocalMachine) access |= platform::kKeyWow64_64Key;
  platform::RegistryKey key;
  if (platform::RegOpenKeyExW(root, sub_key, access, &key) != platform::kErrorSuccess) {
    std::fprintf(stderr, "sim-machine: the machine has no key %s\n", args[1].c_str());
    return 1;
  }
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // With a value name, only that value's data is printed, and a missing value exits 1.
  if (args.size() == 3) {
    if (!QueryValue(key, sim::internal::FromUtf8(args[2]), &type, &data)) {
      std::fprintf(stderr, "sim-machine: %s has no value %s\n", args[1].c_str(), args[2].c_str());
      return 1;
    }
    std::printf("%s\n", DataText(type, data).c_str());
    return 0;
  }
  // Listing prints the key name, then each value indented four spaces with its name, type and
  // data, then each sub-key's full path. A value that cannot be read is skipped.
  std::printf("%s\n", args[1].c_str());
  std::wstring name;
  for (std::uint32_t index = 0;
       platform::RegEnumValueW(key, index, &name, &type) == platform::kErrorSuccess; ++index) {
    if (!QueryValue(key, name, &type, &data)) continue;
    std::printf("    %s    %s    %s\n",
                name.empty() ? "(Default)" : sim::internal::ToUtf8(name).c_str(), TypeName(type),
                DataText(type, data).c_str());
  }
  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  platform::RegQueryInfoKeyW(key, &count, &longest);
  // The longest sub-key name reported by RegQueryInfoKeyW, plus one for the terminator, bounds
  // each enumerated name.
  for (std::uint32_t index = 0;
       platform::RegEnumKeyExW(key, index, longest + 1, &name) == platform::kErrorSuccess;
       ++index) {
    std::printf("%s\\%s\n", args[1].c_str(), sim::internal::ToUtf8(name).c_str());
  }
  return 0;
}

int Run(const std::string& command, const std::vector<std::string>& args) {
  // create is handled before UseMachine, which every other command needs in order to select the
  // machine at ROOT.
  if (command == "create" && !args.empty()) return Create(args);
  if (args.empty()) return Usage();
  sim::UseMachine(args[0]);
  // Each command checks its argument count and values, and any mismatch falls through to the final
  // Usage.
  if (command == "host-path" && args.size() == 2) {
    std::string host = sim::HostPathOf(sim::internal::FromUtf8(args[1]));
    if (host.empty()) {
      std::fprintf(stderr, "sim-machine: %s is not on a drive of the machine\n", args[1].c_str());
      return 1;
    }
    std::printf("%s\n", host.c_str());
    return 0;
  }
  if (command == "windows-path" && args.size() == 2) {
    std::wstring windows = sim::WindowsPathOf(args[1]);
    if (windows.empty()) {
      std::fprintf(stderr, "sim-machine: %s is not inside a drive folder\n", args[1].c_str());
      return 1;
    }
    std::printf("%s\n", sim::internal::ToUtf8(windows).c_str());
    return 0;
  }
  if (command == "set-elevated" && args.size() == 2 && (args[1] == "yes" || args[1] == "no")) {
    sim::SetElevated(args[1] == "yes");
    return 0;
  }
  if (command == "set-local-system" && args.size() == 2 && (args[1] == "yes" || args[1] == "no")) {
    sim::SetLocalSystem(args[1] == "yes");
    return 0;
  }
  if (command == "set-console-user" && args.size() == 2 && (args[1] == "yes" || args[1] == "no")) {
    sim::SetConsoleUserSignedIn(args[1] == "yes");
    return 0;
  }
  std::uint64_t bytes = 0;
  // The drive letter must be a single character and is upper-cased before use.
  if (command == "set-free-bytes" && args.size() == 3 && args[1].size() == 1 &&
      ParseBytes(args[2], &bytes)) {
    sim::SetFreeBytes(static_cast<char>(std::toupper(static_cast<unsigned char>(args[1][0]))),
                      bytes);
    return 0;
  }
  if (command == "add-fault" && args.size() == 5) {
    sim::Fault fault;
    fault.kind = args[1];
    // NTH must be a positive decimal, and text atoi cannot read gives 0 and Usage. ERROR is parsed
    // in base 0, so 0x20 and 32 mean the same.
    fault.nth = std::atoi(args[2].c_str());
    fault.error = static_cast<std::uint32_t>(std::strtoul(args[3].c_str(), nullptr, 0));
    fault.path_pattern = sim::internal::FromUtf8(args[4]);
    if (fault.nth < 1) return Usage();
    sim::AddMachineFault(fault);
    return 0;
  }
  if (command == "run" && args.size() == 2) return RunOnMachine(args[1]);
  if (command == "reg-query" && (args.size() == 2 || args.size() == 3)) return RegQuery(args);
  if (command == "add-host" && args.size() == 3) {
    return sim::AddHostsEntry(args[1], args[2]) ? 0 : 1;
  }
  if (command == "trust" && args.size() == 2) {
    // The certificate file is read whole in binary mode and passed on as PEM text.
    std::FILE* file = std::fopen(args[1].c_str(), "rb");
    if (!file) {
      std::fprintf(stderr, "sim-machine: cannot read %s\n", args[1].c_str());
      return 1;
    }
    std::string pem;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) pem.append(buffer, got);
    std::fclose(file);
    return sim::AddRootCertificate(pem) ? 0 : 1;
  }
  if (command == "port-proxy" && args.size() == 3) {
    const unsigned long listen = std::strtoul(args[1].c_str(), nullptr, 10);
    const unsigned long connect = std::strtoul(args[2].c_str(), nullptr, 10);
    // Both ports must lie in 1..65535 before narrowing to 16 bits; text strtoul cannot read gives
    // 0 and is refused.
    if (listen == 0 || listen > 65535 || connect == 0 || connect > 65535) return Usage();
    sim::AddPortProxy({"127.0.0.1", static_cast<std::uint16_t>(listen), "127.0.0.1",
                       static_cast<std::uint16_t>(connect)});
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // argv[1] is the command and the rest are its arguments, with ROOT first.
  std::vector<std::string> args(argv + 2, argv + argc);
  return Run(argv[1], args);
}
