/*
 * Numbers every change to the machine in a counter file shared by all its processes, reading and
 * writing it under MachineLock, and logs each change with its kind and Windows path. At the
 * configured number the run either crashes or has its power cut. In power-cut mode, each change
 * first records which files hold unflushed data and keeps a copy of the registry as last flushed.
 * The cut then shrinks and zeroes those files under the drive folders, puts the flushed registry
 * back, marks the counter off and kills the process. Once the counter reads off, the next change
 * in any process kills that process before it acts.
 */
#include "platform/sim/change_points.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/machine.h"
#include "platform/sim/records.h"
#include "platform/sim/shared_store.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"

namespace sim {
namespace internal {
namespace {

// "<changes numbered> <on|off>": off once the power was cut.
constexpr const char* kCounterFile = "change-points.txt";
constexpr const char* kLogFile = "change-points.log";
// "<device> <inode> <flushed length> <lowest offset written since>" per file with unflushed data.
constexpr const char* kUnflushedFile = "unflushed-data.txt";
// The registry as the disk holds it: as of the last RegFlushKey, or of the first change.
constexpr const char* kFlushedRegistryFile = "registry-flushed.txt";
constexpr const char* kRegistryFile = "registry.txt";

std::string InRoot(const char* name) { return Root() + "/" + name; }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Counter {
  std::uint64_t changes = 0;
  bool powered = true;
};

Counter ReadCounter() {
  Counter counter;
  std::istringstream in(ReadWhole(InRoot(kCounterFile)));
  std::string state;
  in >> counter.changes >> state;
  // A missing file leaves changes at 0 and an empty state, which counts as powered.
  counter.powered = state != "off";
  return counter;
}

void WriteCounter(const Counter& counter) {
  WriteFileAtomically(InRoot(kCounterFile), std::to_string(counter.changes) + " " +
                                                (counter.powered ? "on" : "off") + "\n");
}

struct FileKey {
  unsigned long long device = 0, inode = 0;
  bool operator<(const FileKey& other) const {
    return std::pair(device, inode) < std::pair(other.device, other.inode);
  }
};
struct Unflushed {
  std::uint64_t flushed_length = 0;
  std::uint64_t lowest_written = 0;
};
using UnflushedFiles = std::map<FileKey, Unflushed>;

UnflushedFiles ReadUnflushed() {
  UnflushedFiles files;
  std::istringstream in(ReadWhole(InRoot(kUnflushedFile)));
  FileKey key;
  Unflushed data;
  // Reading stops at the first field that does not parse; a later line for the same file replaces
  // an earlier one.
  while (in >> key.device >> key.inode >> data.flushed_length >> data.lowest_written) {
    files[key] = data;
  }
  return files;
}

void WriteUnflushed(const UnflushedFiles& files) {
  std::ostringstream out;
  for (const auto& [key, data] : files) {
    out << key.device << ' ' << key.inode << ' ' << data.flushed_length << ' '
        << data.lowest_written << '\n';
  }
  WriteFileAtomically(InRoot(kUnflushedFile), out.str());
}

// Only regular files are tracked; directories, links and special files give false.
bool KeyOf(const struct stat& st, FileKey* key) {
  if (!S_ISREG(st.st_mode)) return false;
  *key = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  return true;
}

// Data written since a file's last flush reads as zeros up to its flushed length, and the file
// ends there: the harshest outcome a disk that keeps metadata in order allows.
void LoseUnflushedData(const std::string& folder, UnflushedFiles* files) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st{};
    // lstat keeps links inside a drive from being followed, so only the drive folder itself may
    // lead elsewhere.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      LoseUnflushedData(path, files);
      continue;
    }
    FileKey key;
    if (!KeyOf(st, &key)) continue;
    auto found = files->find(key);
    if (found == files->end()) continue;
    const Unflushed& data = found->second;
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Example: flushed length 100, size 150, lowest written 40: the file is cut to 100 bytes and
    // bytes 40 to 99 become zeros. With lowest written at or past the end, only the truncation
    // happens.
    if (size > data.flushed_length) truncate(path.c_str(), static_cast<off_t>(data.flushed_length));
    std::uint64_t end = std::min(size, data.flushed_length);
    if (data.lowest_written < end) {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        std::vector<char> zeros(static_cast<std::size_t>(end - data.lowest_written), 0);
        (void)!pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(data.lowest_written));
        close(fd);
      }
    }
    // Erasing the entry handles a file with several names only once.
    files->erase(found);
  }
  closedir(dir);
}

void CutPower() {
  UnflushedFiles files = ReadUnflushed();
  // Drive folders may be host links to bigger disks: start below each drive, following it.
  std::string drives = Root() + "/drives";
  if (DIR* dir = opendir(drives.c_str())) {
    while (dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") LoseUnflushedData(drives + "/" + name, &files);
    }
    closedir(dir);
  }
  std::remove(InRoot(kUnflushedFile).c_str());
  std::string flushed = InRoot(kFlushedRegistryFile);
  // With no saved copy, no change was tracked, so the registry is left as it is.
  if (access(flushed.c_str(), F_OK) == 0) std::rename(flushed.c_str(), InRoot(kRegistryFile).c_str());
}

// Nothing runs on after the power is gone: no crash filter, no unwinding, no further write.
[[noreturn]] void PowerOff() {
  kill(getpid(), SIGKILL);
  // Reached only if the SIGKILL has not ended the process.
  _exit(137);
}

void SaveFlushedRegistry() {
  WriteFileAtomically(InRoot(kFlushedRegistryFile), ReadWhole(InRoot(kRegistryFile)));
}

struct DataWrite {
  int fd = -1;
  std::uint64_t offset = 0;
  bool flush = false;
};

// What a power cut must know of this change, kept before the change acts.
void TrackForPowerCut(const char* kind, const DataWrite& data) {
  // The first tracked change saves the registry as it stood before any change.
  if (access(InRoot(kFlushedRegistryFile).c_str(), F_OK) != 0) SaveFlushedRegistry();
  if (std::string(kind) == "reg_flush") {
    SaveFlushedRegistry();
    return;
  }
  if (data.fd < 0) return;
  struct stat st{};
  FileKey key;
  if (fstat(data.fd, &st) != 0 || !KeyOf(st, &key)) return;
  UnflushedFiles files = ReadUnflushed();
  if (data.flush) {
    // A flush of a file with no record needs no rewrite of the list.
    if (files.erase(key) == 0) return;
  } else {
    // The first write since a flush takes the file's present size as its flushed length. Later
    // writes can only lower the lowest offset. Example: writes at 500 then 200 leave 200, and a
    // write at 300 then returns early.
    auto [at, added] = files.try_emplace(key, Unflushed{static_cast<std::uint64_t>(st.st_size),
                                                        data.offset});
    if (!added && data.offset >= at->second.lowest_written) return;
    at->second.lowest_written = std::min(at->second.lowest_written, data.offset);
  }
  WriteUnflushed(files);
}

void Change(const char* kind, const std::function<std::wstring()>& path, const DataWrite& data) {
  const ChangePoints points = Config()->change_points;
  if (points.mode == ChangePointsMode::kOff) return;
  bool crash = false;
  {
    MachineLock lock(Root());
    Counter counter = ReadCounter();
    // Another process already cut the power, so this one dies before its change acts.
    if (!counter.powered) PowerOff();
    ++counter.changes;
    if (points.mode == ChangePointsMode::kPowerCut) {
      // With >=, a cut point already passed still cuts at the next change. The change numbered at
      // is cut before it acts and is never tracked. Writing the counter as off stops the other
      // processes too.
      if (counter.changes >= points.at) {
        CutPower();
        counter.powered = false;
        WriteCounter(counter);
        PowerOff();
      }
      TrackForPowerCut(kind, data);
    }
    WriteCounter(counter);
    AppendRecord(kLogFile, std::to_string(counter.changes) + "\t" + kind + "\t" + ToUtf8(path()));
    // Only the change numbered exactly at crashes, so changes after it run on.
    crash = points.mode == ChangePointsMode::kCrash && counter.changes == points.at;
  }
  // Outside the lock: the crash filter changes the machine too.
  if (crash) CrashHere();
}

}  // namespace

bool CountingChanges() { return Config()->change_points.mode != ChangePointsMode::kOff; }

void MachineChange(const char* kind, const std::wstring& path) {
  // The lambda refers to path, which outlives the call to Change that uses it.
  Change(kind, [&path] { return path; }, {});
}

void MachineChange(const char* kind, const std::function<std::wstring()>& path) {
  Change(kind, path, {});
}

void FileDataChange(int fd, std::uint64_t offset, const std::function<std::wstring()>& path) {
  Change("write", path, {fd, offset, false});
}

void FileFlushChange(int fd, const std::function<std::wstring()>& path) {
  Change("flush", path, {fd, 0, true});
}

void FileDataUnflushed(const std::string& host_path) {
  if (Config()->change_points.mode != ChangePointsMode::kPowerCut) return;
  int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st{};
  FileKey key;
  if (fstat(fd, &st) == 0 && KeyOf(st, &key)) {
    MachineLock lock(Root());
    UnflushedFiles files = ReadUnflushed();
    // A zero flushed length means a cut empties the file entirely. The record replaces any earlier
    // one, and no change is numbered for it.
    files[key] = Unflushed{0, 0};
    WriteUnflushed(files);
  }
  close(fd);
}

// The kind "reg_flush" makes TrackForPowerCut save the registry as it is now.
void RegistryFlushChange(const std::wstring& key) { MachineChange("reg_flush", key); }

}  // namespace internal

std::uint64_t CountedChanges() {
  internal::MachineLock lock(internal::Root());
  return internal::ReadCounter().changes;
}

// Each record is the change number, kind and UTF-8 path, separated by tabs.
std::vector<std::string> ChangePointLog() { return internal::ReadRecord(internal::kLogFile); }

}  // namespace sim
