/*
 * Answers the simulated Windows machine's path and environment queries from its configuration.
 * Environment variables live in one process-wide block guarded by a mutex, and the block is
 * reloaded from the configuration whenever the machine epoch changes. GetEnvironmentVariableW,
 * SetEnvironmentVariableW, ExpandEnvironmentStringsW and GetTempPathW all go through that block.
 * Each temp path GetTempPathW settles on is also copied into one of two fixed slots, so the buffer
 * variant can answer without allocating or waiting on the lock. ProvideKnownFolder checks known
 * folders and, on request, creates them along with their parents.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/text.h"

namespace platform {
namespace {

// The process's environment block: machine.ini's [environment] when the process first looks at
// the machine, then whatever the process changes.
struct EnvironmentState {
  std::mutex lock;
  // The machine epoch the variables were last copied at; a different current epoch makes Variables
  // replace them.
  std::uint64_t epoch = 0;
  std::vector<std::pair<std::wstring, std::wstring>> variables;
};

EnvironmentState& Environment() {
  // Never deleted, so the block is not destroyed at exit and calls made late in shutdown still
  // find it.
  static EnvironmentState* state = new EnvironmentState;
  return *state;
}

// The caller holds state.lock.
std::vector<std::pair<std::wstring, std::wstring>>& Variables(EnvironmentState& state) {
  std::uint64_t epoch = sim::internal::MachineEpoch();
  // A new machine epoch discards every change made by SetEnvironmentVariableW and starts again
  // from the configured environment.
  if (state.epoch != epoch) {
    state.epoch = epoch;
    state.variables = sim::internal::Config()->environment;
  }
  return state.variables;
}

// The last answer of GetTempPathW, kept where the allocation-free variant can read it without
// the lock: two slots, the newer one published by index.
struct TempPathSnapshot {
  // Sized for the longest path plus its terminator; PublishTempPath stores length 0 for anything
  // longer, and readers treat that as no answer.
  wchar_t units[32768] = {};
  std::uint32_t length = 0;
};
TempPathSnapshot g_temp_paths[2];
std::atomic<unsigned> g_published_temp_path{0};
std::mutex g_temp_path_writer;

void PublishTempPath(const Path& path) {
  // Skipped rather than waited for: the crash filter may be the caller.
  std::unique_lock<std::mutex> guard(g_temp_path_writer, std::try_to_lock);
  if (!guard.owns_lock()) return;
  // The slot that is not published is filled first and the index is stored last, so readers pick
  // up the new text only once it is complete.
  unsigned next = (g_published_temp_path.load() + 1) & 1;
  TempPathSnapshot& slot = g_temp_paths[next];
  // A path of 32768 units or more is published as length 0, the same as no temp path.
  slot.length = path.size() < 32768 ? static_cast<std::uint32_t>(path.size()) : 0;
  for (std::uint32_t i = 0; i < slot.length; ++i) slot.units[i] = path[i];
  slot.units[slot.length] = L'\0';
  g_published_temp_path = next;
}

bool DirectoryExists(const Path& path) {
  std::uint32_t attributes = GetFileAttributesW(path);
  return attributes != kInvalidFileAttributes && (attributes & kAttributeDirectory);
}

Win32Error CreateDirectories(const Path& path) {
  if (DirectoryExists(path)) return kErrorSuccess;
  size_t slash = path.find_last_of(L'\\');
  // The slash > 2 test stops at the drive root. For C:\a\b the parent C:\a is created first, and
  // C:\a itself, whose slash is at 2, is created without recursing.
  if (slash != Path::npos && slash > 2) {
    Win32Error error = CreateDirectories(path.substr(0, slash));
    if (error != kErrorSuccess) return error;
  }
  Win32Error error = CreateDirectoryW(path);
  // Another creator may have got there first: an existing directory counts as success, but an
  // existing file with that name does not.
  return error == kErrorAlreadyExists && DirectoryExists(path) ? kErrorSuccess : error;
}

}  // namespace

Win32Error GetFullPathNameW(const Path& path, Path* full_path) {
  return sim::internal::FullPathName(path, sim::internal::Config()->current_directory, full_path);
}

// The machine's setting, whatever SystemRoot says.
Path GetSystemDirectoryW() { return sim::internal::Config()->system_directory; }

Path GetTempPathW() {
  // The order Windows looks in.
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE", L"SystemRoot"}) {
    std::wstring value;
    // Unset and empty variables are both skipped, falling through to the next name.
    if (GetEnvironmentVariableW(name, &value) != kErrorSuccess || value.empty()) continue;
    Path full;
    if (GetFullPathNameW(value, &full) != kErrorSuccess) continue;
    // A found answer ends in a backslash, e.g. TMP=C:\Temp gives C:\Temp\.
    if (full.back() != L'\\') full += L'\\';
    PublishTempPath(full);
    return full;
  }
  // No variable gave a path, so an empty answer is published as well; the buffer variant then
  // returns 0 rather than an older path.
  PublishTempPath(Path());
  return Path();
}

std::uint32_t GetTempPathW(std::uint32_t buffer_units, wchar_t* buffer) {
  // A thread that crashed inside the environment lock must not stop the crash record: when the
  // lock is taken, the last published answer is used.
  EnvironmentState& state = Environment();
  // The try_lock and unlock only test that the lock is free at that moment; GetTempPathW takes it
  // again through GetEnvironmentVariableW.
  if (state.lock.try_lock()) {
    state.lock.unlock();
    GetTempPathW();
  }
  const TempPathSnapshot& snapshot = g_temp_paths[g_published_temp_path.load() & 1];
  if (snapshot.length == 0) return 0;
  if (snapshot.length + 1 > buffer_units) return snapshot.length + 1;
  for (std::uint32_t i = 0; i <= snapshot.length; ++i) buffer[i] = snapshot.units[i];
  return snapshot.length;
}

// Every simulated machine is installed in the usual place.
Path GetWindowsDirectoryA() {
  (void)sim::internal::Config();
  return L"C:\\Windows";
}

Path GetModuleFileNameW() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return Path();
  return sim::internal::WindowsPathOfHost(std::string(buffer, static_cast<size_t>(length)));
}

Win32Error SHGetKnownFolderPath(KnownFolder folder, bool create, Path* path) {
  const auto config = sim::internal::Config();
  return sim::internal::ProvideKnownFolder(
      config->local_system ? sim::internal::SystemProfileFolderPath(folder)
                           : sim::internal::KnownFolderPath(*config, folder),
      create, path);
}

Win32Error SHGetKnownFolderPathOfToken(KnownFolder folder, bool create, const UniqueHandle& token,
                                       Path* path) {
  const auto object = sim::internal::TokenOf(token);
  if (!object) return kErrorInvalidHandle;
  // The machine has one user with a profile of their own; any token here is theirs.
  return sim::internal::ProvideKnownFolder(
      sim::internal::KnownFolderPath(*sim::internal::Config(), folder), create, path);
}

Win32Error GetEnvironmentVariableW(const std::wstring& name, std::wstring* value) {
  EnvironmentState& state = Environment();
  std::lock_guard<std::mutex> guard(state.lock);
  // Names compare without regard to case, and the first match wins.
  for (const auto& [listed, listed_value] : Variables(state)) {
    if (sim::internal::EqualsIgnoringCase(listed, name)) {
      *value = listed_value;
      return kErrorSuccess;
    }
  }
  return kErrorEnvvarNotFound;
}

Win32Error ExpandEnvironmentStringsW(const std::wstring& text, std::uint32_t buffer_units,
                                     std::wstring* expanded) {
  std::wstring result;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t open = text.find(L'%', position);
    // close is npos when no % is left or no second one follows; the rest of the text is then
    // copied as is.
    std::size_t close = open == std::wstring::npos ? open : text.find(L'%', open + 1);
    if (close == std::wstring::npos) {
      result += text.substr(position);
      break;
    }
    result += text.substr(position, open - position);
    std::wstring value;
    // With A undefined and B=x, %A%B% gives %Ax: the scan keeps %A, restarts at the second %, and
    // reads B from there. An empty name, as in %%, is kept literally.
    if (close > open + 1 &&
        GetEnvironmentVariableW(text.substr(open + 1, close - open - 1), &value) == kErrorSuccess) {
      result += value;
      position = close + 1;
    } else {
      // An undefined name stays; its closing % may open the next reference.
      result += text.substr(open, close - open);
      position = close;
    }
  }
  // buffer_units counts the terminator, so the expansion must be shorter than it; on failure
  // expanded is left untouched.
  if (result.size() + 1 > buffer_units) return kErrorInsufficientBuffer;
  *expanded = std::move(result);
  return kErrorSuccess;
}

Win32Error SetEnvironmentVariableW(const std::wstring& name, const std::wstring* value) {
  // A name that is empty or contains = is rejected before the lock is taken.
  if (name.empty() || name.find(L'=') != std::wstring::npos) return kErrorInvalidParameter;
  EnvironmentState& state = Environment();
  std::lock_guard<std::mutex> guard(state.lock);
  auto& variables = Variables(state);
  for (auto it = variables.begin(); it != variables.end(); ++it) {
    if (sim::internal::EqualsIgnoringCase(it->first, name)) {
      // A null value deletes the variable; deleting a name that is not set still succeeds.
      if (value) {
        it->second = *value;
      } else {
        variables.erase(it);
      }
      return kErrorSuccess;
    }
  }
  if (value) variables.emplace_back(name, *value);
  return kErrorSuccess;
}

}  // namespace platform

namespace sim::internal {

platform::Win32Error ProvideKnownFolder(const platform::Path& known, bool create,
                                        platform::Path* path) {
  // An empty known path is reported as not found. Without create, a missing directory is reported
  // the same way.
  if (known.empty()) return platform::kErrorFileNotFound;
  if (!platform::DirectoryExists(known)) {
    if (!create) return platform::kErrorFileNotFound;
    platform::Win32Error error = platform::CreateDirectories(known);
    if (error != platform::kErrorSuccess) return error;
  }
  *path = known;
  return platform::kErrorSuccess;
}

}  // namespace sim::internal
