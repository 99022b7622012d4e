/*
 * Keeps the process-wide choice of simulated machine with its parsed machine.ini, and creates new
 * machines on disk. One MachineState, guarded by its mutex, holds the root, an epoch that Choose
 * increments on each choice, the ini store and a cached shared config. The root is taken lazily
 * from the environment variable unless UseMachine chose one. Config re-parses machine.ini whenever
 * it changed and hands out an immutable snapshot. ChangeConfig copies the latest config, applies a
 * change, writes it and swaps it in; each Set function below wraps ChangeConfig. CreateMachine
 * validates the options, builds the folder tree and writes the initial files.
 */
#include "platform/sim/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/sim/access_control.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/registry_store.h"
#include "platform/sim/shared_store.h"
#include "platform/sim/system_tools.h"
#include "platform/sim/text.h"
#include "platform/sim/user_hives.h"

namespace sim {
namespace internal {
namespace {

// Read by EnsureChosen on first use and set by UseMachine.
constexpr char kMachineVariable[] = "VELLMORA_SIM_MACHINE";

// Every field is read and written only while lock is held.
struct MachineState {
  std::mutex lock;
  bool chosen = false;
  std::string root;
  std::uint64_t epoch = 0;
  SharedStore ini;
  std::shared_ptr<const MachineConfig> config;
};

MachineState& State() {
  static MachineState* state = new MachineState;  // the seam may be used by static destructors
  return *state;
}

// The caller holds state.lock. Clearing config forces the next Config or ChangeConfig to parse the
// new root's machine.ini. The rising epoch lets other parts discard state tied to the earlier
// machine.
void Choose(MachineState& state, const std::string& root) {
  state.chosen = true;
  state.root = root;
  ++state.epoch;
  state.ini = SharedStore(root + "/machine.ini");
  state.config.reset();
}

// Only the first use reads the environment; an unset or empty variable ends the process through
// Fatal.
void EnsureChosen(MachineState& state) {
  if (state.chosen) return;
  const char* root = std::getenv(kMachineVariable);
  if (!root || !*root) {
    Fatal(std::string("no simulated machine: set ") + kMachineVariable +
          " to a machine root (made by sim-machine create) or call sim::UseMachine");
  }
  Choose(state, root);
}

// Re-reads machine.ini when it changed; the caller holds state.lock.
void RefreshConfig(MachineState& state) {
  std::string body;
  // Returns early only when nothing changed and a config is cached. Right after Choose the cache
  // is empty, so the file is checked and parsed even if ReadIfChanged reports no change.
  if (!state.ini.ReadIfChanged(&body) && state.config) return;
  // A missing file is reported as a wrong root rather than as a parse error.
  if (access(state.ini.path().c_str(), F_OK) != 0) {
    Fatal(state.root + " is not a simulated machine (no machine.ini); " + kMachineVariable +
          " or sim::UseMachine must name one made by sim-machine create");
  }
  // Parsing into a fresh object leaves callers that still hold the previous shared_ptr with a
  // consistent snapshot; a parse error aborts.
  auto config = std::make_shared<MachineConfig>();
  std::string error;
  if (!ParseMachineIni(body, config.get(), &error)) Fatal(state.ini.path() + ": " + error);
  state.config = std::move(config);
}

// Checks the options before anything touches the disk; why receives the first problem found.
bool ValidOptions(const MachineOptions& options, std::string* why) {
  std::set<char> letters;
  for (const DriveOptions& drive : options.drives) {
    // Only upper-case letters pass, so 'c' fails here.
    if (drive.letter < 'A' || drive.letter > 'Z') {
      *why = "drive letters are A to Z";
      return false;
    }
    // insert reports false for a letter already seen, e.g. a second 'D' entry.
    if (!letters.insert(drive.letter).second) {
      *why = std::string("drive ") + drive.letter + ": appears twice";
      return false;
    }
    if (drive.type != "fixed" && drive.type != "removable" && drive.type != "network" &&
        drive.type != "cdrom" && drive.type != "ramdisk") {
      *why = "unknown drive type " + drive.type;
      return false;
    }
  }
  // C: is required because CreateMachine places Windows, Program Files and Users under drives/C.
  if (!letters.count('C')) {
    *why = "a machine needs a C: drive";
    return false;
  }
  // The user name becomes a folder under drives/C/Users, so path separators and the characters
  // Windows forbids in names are refused.
  if (options.user.empty() || options.user.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    *why = "the user name must be usable as a folder name";
    return false;
  }
  return true;
}

// Always returns false, so callers can return its result directly.
bool Refuse(const std::string& root, const std::string& why) {
  std::fprintf(stderr, "vellmora sim: cannot create a machine at %s: %s\n", root.c_str(),
               why.c_str());
  return false;
}

}  // namespace

void Fatal(const std::string& message) {
  std::fprintf(stderr, "vellmora sim: %s\n", message.c_str());
  // std::abort does not flush stdio streams, so the message is flushed first.
  std::fflush(stderr);
  std::abort();
}

std::string Root() {
  MachineState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Takes the lock, then lazily chooses the machine; Config and MachineEpoch follow the same
  // order.
  EnsureChosen(state);
  return state.root;
}

std::uint64_t MachineEpoch() {
  MachineState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  EnsureChosen(state);
  return state.epoch;
}

std::shared_ptr<const MachineConfig> Config() {
  MachineState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  EnsureChosen(state);
  RefreshConfig(state);
  // The snapshot is shared; later changes replace state.config and never alter an object already
  // handed out.
  return state.config;
}

void ChangeConfig(const std::function<void(MachineConfig*)>& change) {
  // MachineLock is taken first (Root takes and releases state.lock on its own), then state.lock.
  // The lambda runs with both held, so it must not call Root, Config or ChangeConfig, which would
  // lock the non-recursive mutex again.
  MachineLock machine(Root());
  MachineState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  // Re-reading while the machine lock is held means the copy starts from what the file holds now,
  // not from a stale cache.
  RefreshConfig(state);
  auto config = std::make_shared<MachineConfig>(*state.config);
  change(config.get());
  // A failed write aborts, so state.config never holds values that are not in the file.
  if (!state.ini.Write(FormatMachineIni(*config))) Fatal("cannot write " + state.ini.path());
  state.config = std::move(config);
}

}  // namespace internal

bool CreateMachine(const std::string& root, const MachineOptions& options) {
  namespace fs = std::filesystem;
  std::string why;
  if (root.empty()) return internal::Refuse(root, "no folder given");
  if (!internal::ValidOptions(options, &why)) return internal::Refuse(root, why);
  std::error_code error;
  // An existing non-empty folder is accepted only when it holds machine.ini, so re-creating a
  // machine replaces the earlier one; remove_all then deletes it entirely.
  if (fs::exists(root, error) && !fs::is_empty(root, error) &&
      !fs::exists(fs::path(root) / "machine.ini", error)) {
    return internal::Refuse(root, "the folder is not empty and holds no machine.ini");
  }
  fs::remove_all(root, error);
  if (error) return internal::Refuse(root, error.message());

  // Fields that MachineOptions does not carry keep MachineConfig's defaults.
  internal::MachineConfig config = internal::DefaultConfig(options);
  std::string user = options.user;
  std::vector<std::string> folders = {
      "mutexes",
      "drives/C/Windows/System32",
      "drives/C/Windows/SysWOW64",
      "drives/C/Windows/Temp",
      "drives/C/Program Files/Common Files",
      "drives/C/Program Files (x86)/Common Files",
      "drives/C/ProgramData/Microsoft/Windows/Start Menu/Programs",
      "drives/C/Users/Public/Desktop",
      "drives/C/Users/" + user + "/AppData/Local/Temp",
      "drives/C/Users/" + user + "/AppData/LocalLow",
      "drives/C/Users/" + user + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs",
      "drives/C/Users/" + user + "/Desktop",
      "drives/C/Users/" + user + "/Documents",
      "drives/C/Users/" + user + "/Downloads",
  };
  // Each configured drive gets a folder; C's already exists from the paths above, and
  // create_directories on an existing folder is not an error.
  for (const DriveOptions& drive : options.drives) {
    folders.push_back("drives/" + std::string(1, drive.letter));
  }
  for (const std::string& folder : folders) {
    fs::create_directories(fs::path(root) / folder, error);
    if (error) return internal::Refuse(root, folder + ": " + error.message());
  }
  if (!internal::WriteSystemFolderFiles(root + "/drives/C/Windows/System32")) {
    return internal::Refuse(root, "cannot write the system folder's files");
  }
  {
    // The stream is checked after the write, so both a failed open and a failed write lead to
    // refusal.
    std::ofstream hive(root + "/drives/C/Users/" + user + "/NTUSER.DAT", std::ios::binary);
    hive << internal::HiveFileText(internal::SidOfUser(user));
    if (!hive) return internal::Refuse(root, "cannot write the user's hive file");
  }
  internal::SharedStore ini(root + "/machine.ini");
  internal::SharedStore registry(root + "/registry.txt");
  if (!ini.Write(internal::FormatMachineIni(config)) ||
      !registry.Write(internal::FormatRegistry(internal::InitialRegistry()))) {
    return internal::Refuse(root, "cannot write its files");
  }
  return true;
}

// Replaces any earlier choice and starts a new epoch. setenv overwrites the variable, so later
// lookups and processes started from this one see the same root.
void UseMachine(const std::string& root) {
  internal::MachineState& state = internal::State();
  std::lock_guard<std::mutex> guard(state.lock);
  internal::Choose(state, root);
  setenv(internal::kMachineVariable, root.c_str(), 1);
}

std::string MachineRoot() { return internal::Root(); }

std::string HostPathOf(const std::wstring& windows_path) {
  internal::MappedPath mapped;
  // Returns an empty string when the Windows path does not map to a host location.
  if (internal::MapPath(windows_path, &mapped) != platform::kErrorSuccess) return std::string();
  return mapped.host;
}

std::wstring WindowsPathOf(const std::string& host_path) {
  return internal::WindowsPathOfHost(host_path);
}

void SetElevated(bool elevated) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->elevated = elevated; });
}

void SetTerminalElevated(bool elevated) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->terminal_elevated = elevated; });
}

void SetByPathTripwire(bool on) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->tripwire = on; });
}

void SetLocalSystem(bool on) {
  internal::ChangeConfig([&](internal::MachineConfig* config) {
    config->local_system = on;
    // LocalSystem implies elevation; switching it off leaves elevated as it was.
    if (on) config->elevated = true;
  });
}

void SetConsoleUserSignedIn(bool signed_in) {
  internal::ChangeConfig(
      [&](internal::MachineConfig* config) { config->console_signed_in = signed_in; });
}

void SetChangePoints(const ChangePoints& points) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->change_points = points; });
}

void SetFreeBytes(char drive_letter, std::uint64_t free_bytes) {
  internal::ChangeConfig([&](internal::MachineConfig* config) {
    // Letters are compared exactly and drives are stored upper-case, so 'c' changes nothing; a
    // letter with no drive still rewrites the file unchanged.
    for (DriveOptions& drive : config->drives) {
      if (drive.letter == drive_letter) drive.free_bytes = free_bytes;
    }
  });
}

void SetUserLocale(const std::string& name) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->locale = name; });
}

void RestartMachine() {
  // 3600 seconds times 10,000,000 ticks of 100 ns gives 36,000,000,000, the unit boot_time counts
  // in.
  constexpr std::uint64_t kOneHour = 3600ull * 10000000ull;
  internal::ChangeConfig([](internal::MachineConfig* config) { config->boot_time += kOneHour; });
}

void SetCurrentDirectory(const std::wstring& path) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->current_directory = path; });
}

void SetSystemDirectory(const std::wstring& path) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->system_directory = path; });
}

void SetHardware(const HardwareOptions& hardware) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->hardware = hardware; });
}

void SetTcpListeners(const std::vector<std::uint16_t>& ports) {
  internal::ChangeConfig([&](internal::MachineConfig* config) { config->tcp_listeners = ports; });
}

void SetKnownFolder(platform::KnownFolder folder, const std::wstring& path) {
  internal::ChangeConfig([&](internal::MachineConfig* config) {
    std::string name = internal::KnownFolderName(folder);
    // An existing entry is updated in place and keeps its position; otherwise a new entry is
    // appended. Names are compared exactly as KnownFolderName spells them.
    for (auto& [listed, listed_path] : config->known_folders) {
      if (listed == name) {
        listed_path = path;
        return;
      }
    }
    config->known_folders.emplace_back(name, path);
  });
}

void SetMachineEnvironmentVariable(const std::wstring& name, const std::wstring* value) {
  internal::ChangeConfig([&](internal::MachineConfig* config) {
    auto& environment = config->environment;
    // Removes the first case-insensitive match, so setting "PATH" removes "Path". A null value
    // only deletes; otherwise the new pair is appended with the caller's spelling.
    for (auto it = environment.begin(); it != environment.end(); ++it) {
      if (internal::EqualsIgnoringCase(it->first, name)) {
        environment.erase(it);
        break;
      }
    }
    if (value) environment.emplace_back(name, *value);
  });
}

}  // namespace sim
