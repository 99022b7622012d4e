#include "platform/sim/tripwire.h"

#include <vector>

#include "platform/sim/access_control.h"
#include "platform/sim/file_status.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/machine.h"
#include "platform/sim/records.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"

namespace sim {
namespace internal {
namespace {

constexpr const char* kTripwireRecord = "tripwire-findings.txt";

constexpr std::uint32_t kDeleteChild = 0x40;
constexpr std::uint32_t kDelete = 0x10000;
constexpr std::uint32_t kWriteDac = 0x40000;
constexpr std::uint32_t kWriteOwner = 0x80000;

// The levels of "X:\a\b\c" below its drive root, outermost first: "X:\a", "X:\a\b", "X:\a\b\c".
std::vector<std::wstring> LevelsBelowRoot(const std::wstring& path) {
  std::vector<std::wstring> levels;
  if (path.size() < 4 || path[1] != L':') return levels;
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    levels.push_back(path.substr(0, at));
  }
  levels.push_back(path);
  return levels;
}

// Whether a user who may write in folder can make its entry at path something else than what
// stands there now: it is missing (theirs to plant first), a link, or one they may delete, rename
// or re-permit (an owner may rewrite the DACL).
bool UserMayReplace(const std::wstring& folder, const std::wstring& path) {
  MappedPath mapped;
  if (MapPath(path, &mapped) != platform::kErrorSuccess) return true;
  const HostEntry entry = ReadEntry(mapped.host);
  if (entry.kind == EntryKind::kMissing || entry.IsLink()) return true;
  if (GrantedRights(folder, UserSid()) & kDeleteChild) return true;
  return (GrantedRights(path, UserSid()) & (kDelete | kWriteDac | kWriteOwner)) != 0;
}

}  // namespace

void CheckByPathChange(const char* operation, const std::wstring& windows_path,
                       ByPathTarget target) {
  const auto config = Config();
  if (!config->tripwire || !config->elevated) return;
  // A path leads where it led when checked unless a user may change one of its steps: a step is
  // open when its folder is one the user may write and the entry below it one they may replace.
  // An exclusive creation's last step fails rather than follow what a user planted there.
  const std::vector<std::wstring> levels = LevelsBelowRoot(windows_path);
  for (std::size_t below = 1; below < levels.size(); ++below) {
    const std::wstring& folder = levels[below - 1];
    if (!sim::EffectiveAccess(folder, UserSid()).write) continue;
    const bool last = below + 1 == levels.size();
    if (last && target == ByPathTarget::kCreatedExclusively) continue;
    if (!UserMayReplace(folder, levels[below])) continue;
    AppendRecord(kTripwireRecord,
                 std::string(operation) + "\t" + ToUtf8(windows_path) + "\t" + ToUtf8(folder));
    return;
  }
}

}  // namespace internal

std::vector<TripwireFinding> TripwireFindings() {
  std::vector<TripwireFinding> findings;
  for (const std::string& line : internal::ReadRecord(internal::kTripwireRecord)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first == std::string::npos ? first : first + 1);
    if (second == std::string::npos) continue;
    findings.push_back({line.substr(0, first),
                        internal::FromUtf8(line.substr(first + 1, second - first - 1)),
                        internal::FromUtf8(line.substr(second + 1))});
  }
  return findings;
}

void ClearTripwireFindings() { internal::ClearRecord(internal::kTripwireRecord); }

}  // namespace sim
