/*
 * Captures a simulated machine's root as a map from relative path to content, and lists how two
 * such maps differ. SnapshotMachine walks every entry below sim_root and skips the mutex files,
 * the tripwire record and excluded files. It stores links as their target and directories as empty
 * entries, and off the simulation it returns an empty map.
 */
#include "support/machine_snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace vellmora::testing {

MachineSnapshot SnapshotMachine(const std::string& sim_root,
                                const std::set<std::wstring>& excluded) {
  MachineSnapshot snapshot;
#if VELLMORA_PLATFORM_SIM
  namespace fs = std::filesystem;
  std::set<fs::path> left_out;
  for (const std::wstring& path : excluded) {
    if (std::string host = sim::HostPathOf(path); !host.empty()) {
      // Excluded paths are converted to canonical host paths once, so each entry is compared in
      // the same form. A path with no host form is dropped.
      left_out.insert(fs::weakly_canonical(host));
    }
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sim_root)) {
    const std::string relative = fs::relative(entry.path(), sim_root).generic_string();
    // rfind at position 0 serves as a prefix test.
    if (relative.rfind("mutexes/", 0) == 0) continue;
    // What the tests' tripwire saw is the simulation's record, not the machine's state.
    if (relative == "tripwire-findings.txt") continue;
    if (entry.is_symlink()) {
      snapshot[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      // The trailing slash keeps a directory apart from a file of the same name and records empty
      // directories.
      snapshot[relative + "/"] = {};
    } else if (left_out.count(fs::weakly_canonical(entry.path())) == 0) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      snapshot[relative] = bytes.str();
    }
  }
#else
  (void)sim_root;
  (void)excluded;
#endif
  return snapshot;
}

std::string DescribeDifferences(const MachineSnapshot& before, const MachineSnapshot& after) {
  std::string text;
  for (const auto& [path, content] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      // Removed and changed entries come first, in map order, and additions follow.
      text += "- " + path + "\n";
    } else if (found->second != content) {
      text += "~ " + path + "\n";
    }
  }
  for (const auto& [path, content] : after) {
    if (before.count(path) == 0) text += "+ " + path + "\n";
  }
  return text;
}

}  // namespace vellmora::testing
