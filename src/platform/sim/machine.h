#pragma once
// The machine this process serves: its root folder, the settings of its machine.ini, and the
// epoch that tells the other parts of the sim when their in-process state belongs to an earlier
// machine (UseMachine starts a new epoch).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/sim/sim_control.h"

namespace sim::internal {

struct MachineConfig {
  std::string user = "vellmora";
  bool elevated = true;
  // Whether the terminal that starts processes of the machine from outside it (a test, the demo)
  // runs elevated: the parent those processes see. A process the machine started sees its parent's
  // own elevation instead.
  bool terminal_elevated = true;
  // Records every elevated change made by path below a folder a non-administrator can write
  // (tripwire.h).
  bool tripwire = false;
  // The process runs as LocalSystem in session 0, as fleet tools start installers: its token's
  // user is S-1-5-18, its known folders are the system profile's and HKEY_CURRENT_USER is the
  // system's hive (HKEY_USERS\S-1-5-18). The machine's user keeps their own profile and hive.
  bool local_system = false;
  // Whether the machine's user is signed in at the console: WTSQueryUserToken of the active
  // console session gives their token, else nobody's.
  bool console_signed_in = true;
  // Numbering of the machine's changes and the cut at one of them (change_points.h).
  ChangePoints change_points;
  // The user's default locale name; empty: the system gives none.
  std::string locale = "en-US";
  // When the machine booted (QuerySystemBootTime): 2025-01-01 00:00 UTC in 100-ns units since
  // 1601, until RestartMachine moves it on.
  std::uint64_t boot_time = 133801632000000000ull;
  // The per-process current directory that relative paths resolve against: the one an elevated
  // process started through UAC gets.
  std::wstring current_directory = L"C:\\Windows\\System32";
  // What GetSystemDirectoryW answers: the machine's system folder.
  std::wstring system_directory = L"C:\\Windows\\System32";
  std::vector<DriveOptions> drives;
  // Processors, memory and the primary display.
  HardwareOptions hardware;
  // Windows names keep their case; look-ups ignore it.
  std::vector<std::pair<std::wstring, std::wstring>> environment;
  // Known folder name (ProgramData, LocalAppData, Profile, Desktop, Programs) and its path; an
  // empty path is a folder the machine does not define. Names not listed get their defaults.
  std::vector<std::pair<std::string, std::wstring>> known_folders;
  std::vector<std::uint16_t> tcp_listeners;
  std::vector<PortProxy> port_proxies;
  std::vector<Fault> faults;
  // What CPUID and IsProcessorFeaturePresent report ([processor] of machine.ini).
  ProcessorOptions processor;

  const DriveOptions* Drive(char letter) const;
};

// The configuration of a freshly created machine.
MachineConfig DefaultConfig(const MachineOptions& options);
std::string FormatMachineIni(const MachineConfig& config);
// False with a message naming the line when the text is not a machine.ini.
bool ParseMachineIni(const std::string& text, MachineConfig* config, std::string* error);
const char* KnownFolderName(platform::KnownFolder folder);
// The path the machine gives a known folder of its user; empty when it defines none.
std::wstring KnownFolderPath(const MachineConfig& config, platform::KnownFolder folder);
// The same of LocalSystem's profile (C:\Windows\System32\config\systemprofile).
std::wstring SystemProfileFolderPath(platform::KnownFolder folder);
// SHGetKnownFolderPath's answer for a folder at known (empty: none), created first when create
// is set and it is missing.
platform::Win32Error ProvideKnownFolder(const platform::Path& known, bool create,
                                        platform::Path* path);
// Windows names of the fault kinds the sim checks.
bool IsFaultKind(const std::string& kind);

// The root of the machine in use. The first call without UseMachine takes VELLMORA_SIM_MACHINE;
// without either the process cannot go on, and it says so on stderr and aborts.
std::string Root();
std::uint64_t MachineEpoch();
// The current machine.ini settings (re-read when another process changed them).
std::shared_ptr<const MachineConfig> Config();
// Read-modify-write of machine.ini under the machine lock.
void ChangeConfig(const std::function<void(MachineConfig*)>& change);

// Ends the process with a message: the sim cannot serve a machine it does not understand.
[[noreturn]] void Fatal(const std::string& message);

}  // namespace sim::internal
