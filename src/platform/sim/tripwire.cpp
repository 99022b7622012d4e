#include "platform/sim/tripwire.h"

#include <vector>

#include "platform/sim/access_control.h"
#include "platform/sim/machine.h"
#include "platform/sim/records.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/text.h"

namespace sim {
namespace internal {
namespace {

constexpr const char* kTripwireRecord = "tripwire-findings.txt";

// The folders of "X:\a\b\c" below its drive root, outermost first: "X:\a", "X:\a\b".
std::vector<std::wstring> FoldersBelowRoot(const std::wstring& path) {
  std::vector<std::wstring> folders;
  if (path.size() < 3 || path[1] != L':') return folders;
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    folders.push_back(path.substr(0, at));
  }
  return folders;
}

}  // namespace

void CheckByPathChange(const char* operation, const std::wstring& windows_path) {
  const auto config = Config();
  if (!config->tripwire || !config->elevated) return;
  for (const std::wstring& folder : FoldersBelowRoot(windows_path)) {
    if (!sim::EffectiveAccess(folder, UserSid()).write) continue;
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
