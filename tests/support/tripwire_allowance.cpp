/*
 * Holds the switch that makes tripwire findings fail tests, and the short allow-list that excuses
 * some findings, on the simulated platform only. A finding is allowed by the first entry whose
 * operation matches, or is any, and whose path pattern glob-matches the finding's path.
 * TripwireAllowance returns that entry's reason, and UnallowedTripwireFindings formats every other
 * finding as a line.
 */
#include "support/tripwire_allowance.h"

#if VELLMORA_PLATFORM_SIM

#include <atomic>
#include <vector>

#include "platform/sim/text.h"

namespace vellmora::testing {
namespace {

// Off until FailTestsOnTripwireFindings runs; atomic, so setting it from a static initializer and
// reading it elsewhere needs no lock.
std::atomic<bool> g_fails{false};

struct Allowance {
  const char* operation;  // the finding's operation; nullptr: any
  const wchar_t* path;    // a pattern of the path it named (* and ?, letter case ignored)
  const char* reason;
};

// Small on purpose: each entry is a by-path change proven harmless, never the product's work in
// a folder users may write.
const std::vector<Allowance> kAllowances = {
    {"create_directory", L"C:\\Windows\\System32\\config*",
     "the shell makes LocalSystem's own profile folders below System32\\config, which only "
     "administrators may change on Windows"},
    {"move", L"C:\\ProgramData\\Vellmora-Installer",
     "the log folder someone else made is set aside by its own name: the rename never follows a "
     "link, never replaces, and stays in ProgramData, which no user can swap; whatever a user "
     "may put at the name is theirs to rename anyway"},
    {"move", L"C:\\ProgramData\\Vellmora-Installer\\Logs",
     "the same for Logs, inside a log folder that proved itself an administrator's, so no user "
     "can swap it"},
    {nullptr, L"*\\Temp\\crash-probe-main-thread.txt*",
     "the crash probe, a test program standing in for a crashing installer, leaves its own "
     "marker for the test; the product never writes it"},
};

}  // namespace

void FailTestsOnTripwireFindings(bool on) { g_fails = on; }
bool TripwireFailsTests() { return g_fails; }

const char* TripwireAllowance(const sim::TripwireFinding& finding) {
  for (const Allowance& allowance : kAllowances) {
    // A null operation skips this check, so the crash-probe entry matches any operation; otherwise
    // the finding's operation string is compared by content with the entry's.
    if (allowance.operation && finding.operation != allowance.operation) continue;
    // Entries are tried in order and the first match wins, e.g. a create_directory of
    // C:\Windows\System32\config\systemprofile matches the first pattern through its trailing *.
    if (sim::internal::GlobMatches(allowance.path, finding.path)) return allowance.reason;
  }
  return nullptr;
}

std::vector<std::string> UnallowedTripwireFindings() {
  std::vector<std::string> lines;
  for (const sim::TripwireFinding& finding : sim::TripwireFindings()) {
    if (TripwireAllowance(finding)) continue;
    // Paths are converted to UTF-8 here, whereas the report lines in test_machine.cpp show '?' for
    // non-ASCII characters.
    lines.push_back(finding.operation + " " + sim::internal::ToUtf8(finding.path) + " below " +
                    sim::internal::ToUtf8(finding.folder));
  }
  return lines;
}

}  // namespace vellmora::testing

#endif
