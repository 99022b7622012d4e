/*
 * Gives each test a machine of its own. The constructor builds a unique suffix. On the simulated
 * platform it then creates a fresh simulated machine under the host's temp folder, switches to it
 * and uses C:\Sandbox as the sandbox; on Windows it makes a sandbox folder in the temp path. Both
 * get a scratch registry key named with the same suffix. The destructor deletes that key, then, on
 * the simulated platform, reports the by-path tripwire's findings or fails the test on them, and
 * finally removes the machine's root or the sandbox tree. The free helpers read, write, make and
 * remove files through the platform layer, so tests behave the same on both platforms.
 */
#include "test_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/system.h"

#if VELLMORA_PLATFORM_SIM
#include "base/tree_removal.h"
#include "platform/sim/sim_control.h"
#include "support/tripwire_allowance.h"
#endif

namespace vellmora::testing {
namespace {

// Set from argv[0] by SetTestExecutablePath; while it is empty, TestExecutableDirectory gives ".".
std::string g_executable_path;

// Joins the process id, the first field of a fresh GUID and a per-process count, e.g.
// "4120-1a2b3c4d-0". The process id keeps concurrent processes apart and the count keeps machines
// in one process apart.
std::wstring UniqueSuffix() {
  // Atomic, so machines made on several threads still take distinct counts.
  static std::atomic<unsigned> counter{0};
  platform::Guid guid;
  platform::CoCreateGuid(&guid);
  // swprintf writes at most 64 wide characters including the terminator, which is room for the
  // three numbers.
  wchar_t text[64];
  std::swprintf(text, 64, L"%u-%08x-%u", platform::GetCurrentProcessId(), guid.data1,
                counter.fetch_add(1));
  return text;
}

#if VELLMORA_PLATFORM_SIM
// VELLMORA_TRIPWIRE_REPORT names a file that collects every test's tripwire findings; without it
// the tripwire is on only in the suites where a finding fails the test.
const char* TripwireReport() {
  // An empty value is treated like an unset variable, so it turns the report off.
  const char* report = std::getenv("VELLMORA_TRIPWIRE_REPORT");
  return report && *report ? report : nullptr;
}

// Enough for a report line: paths outside ASCII show a '?' per character.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  // Each wide character below 0x80 becomes its byte and anything else becomes one '?', so
  // "Relatórios" is written "Relat?rios".
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}
#endif

}  // namespace

// Fixed at compile time by the build's VELLMORA_PLATFORM_SIM flag.
bool TestMachine::IsSimulated() { return VELLMORA_PLATFORM_SIM != 0; }

TestMachine::TestMachine() {
  std::wstring suffix = UniqueSuffix();
#if VELLMORA_PLATFORM_SIM
  // The host folder takes the same suffix, e.g. <temp>/vellmora-machine-4120-1a2b3c4d-0, so two
  // tests' machines do not meet.
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("vellmora-machine-" + std::filesystem::path(suffix).string());
  sim_root_ = root.string();
  // The machine is created before it is used; from here on the sandbox path C:\Sandbox names a
  // folder on it, not on the host.
  sim::CreateMachine(sim_root_);
  sim::UseMachine(sim_root_);
  sandbox_ = L"C:\\Sandbox";
  // The administrators-only sandbox and the tripwire are set up whenever findings are either
  // reported or made to fail tests; otherwise MakeTestDirectories below makes the sandbox as a
  // plain folder.
  if (TripwireReport() || TripwireFailsTests()) {
    // The sandbox stands for folders only administrators may change, so that what the tripwire
    // reports is the product's own work below folders users may write.
    platform::CreateDirectoryWithSecurityW(
        sandbox_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
    // Switched on only after the sandbox is made, so its creation comes before the tripwire
    // watches.
    sim::SetByPathTripwire(true);
  }
#else
  // On Windows the sandbox is a fresh folder in the temp path, e.g.
  // <temp>vellmora-test-4120-1a2b3c4d-0, joined without an added separator.
  sandbox_ = platform::GetTempPathW() + L"vellmora-test-" + suffix;
#endif
  // Only missing parts are made, so a C:\Sandbox already created above with its own security keeps
  // it.
  MakeTestDirectories(sandbox_);
  // Only the name is kept here; nothing creates the key, and the test makes it under
  // HKEY_CURRENT_USER if it needs it.
  scratch_key_ = L"Software\\VellmoraTests\\" + suffix;
}

TestMachine::~TestMachine() {
  platform::RegistryKey tests;
  // The parent key is opened with read, set-value and delete rights; if it cannot be opened, no
  // key is deleted and the error is dropped.
  if (platform::RegOpenKeyExW(platform::RegistryRoot::kCurrentUser, L"Software\\VellmoraTests",
                              platform::kKeyRead | platform::kKeySetValue | platform::kDelete,
                              &tests) == platform::kErrorSuccess) {
    // rfind finds the backslash before the suffix, so only this test's key and its subtree are
    // deleted; the result is not checked, so a key the test never made causes no failure.
    platform::RegDeleteTreeW(tests, scratch_key_.substr(scratch_key_.rfind(L'\\') + 1));
  }
#if VELLMORA_PLATFORM_SIM
  // current_test_info is null when no test is running, e.g. for a machine destroyed outside any
  // test; the report then names the test "?" and no failure is added.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string test_name =
      test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("?");
  // A report file takes precedence: every finding, allowed ones included, is appended as one
  // tab-separated line "<suite.test> <operation> <path> <folder>", and nothing fails.
  if (const char* report = TripwireReport()) {
    std::ofstream out(report, std::ios::app);
    for (const sim::TripwireFinding& finding : sim::TripwireFindings()) {
      out << test_name << "\t" << finding.operation << "\t" << Narrow(finding.path) << "\t"
          << Narrow(finding.folder) << "\n";
    }
  } else if (TripwireFailsTests() && test) {
    // Without a report, each finding the allow-list does not hold fails the running test through
    // ADD_FAILURE, which lets the destructor go on and remove the machine.
    for (const sim::TripwireFinding& finding : sim::TripwireFindings()) {
      if (TripwireAllowance(finding)) continue;
      ADD_FAILURE() << "An elevated " << finding.operation << " by path of "
                    << Narrow(finding.path) << ", below " << Narrow(finding.folder)
                    << ", which a user who is no administrator may write: work through a handle "
                       "opened relative to a held folder, or act as that user.";
    }
  }
  // The error_code overload of remove_all does not throw, which a destructor must not; a folder
  // left behind is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(sim_root_, ignored);
#else
  // On Windows the sandbox is removed through the platform layer without following links.
  RemoveTestTree(sandbox_);
#endif
}

// Opens the entry itself, not a link's target, asking only for the rights to change the DACL and
// owner; backup semantics let this handle a folder too. ASSERT_EQ only returns from this helper,
// so the caller goes on unless it checks HasFatalFailure.
void SetTestSddl(const platform::Path& path, const std::wstring& sddl) {
  platform::UniqueHandle handle;
  ASSERT_EQ(platform::CreateFileW(path, platform::kAccessWriteDac | platform::kAccessWriteOwner,
                                  platform::kShareAll, platform::kOpenExisting,
                                  platform::kFlagBackupSemantics | platform::kFlagOpenReparsePoint,
                                  &handle),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::SetSecuritySddl(handle.Get(), sddl), platform::kErrorSuccess);
}

void PlaceInstallationAsOnASystemDrive(const platform::Path& sandbox,
                                       const platform::Path& install_base) {
#if VELLMORA_PLATFORM_SIM
  // A tripwire's sandbox is already a folder only administrators change.
  if (!TripwireReport() && !TripwireFailsTests()) {
    SetTestSddl(sandbox,
                L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                L"(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)");
  }
  // The install base gets the same SDDL that the constructor gives a tripwire sandbox and
  // MakeAdministratorsDirectory gives its folders, in every simulated run.
  SetTestSddl(install_base, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
#else
  (void)sandbox;
  (void)install_base;
#endif
}

// relative is joined as given with one backslash, e.g. In(L"a\b.txt") gives <sandbox>\a\b.txt.
platform::Path TestMachine::In(const std::wstring& relative) const {
  return sandbox_ + L"\\" + relative;
}

// Creates or truncates the file and writes the content in a single call. Success needs both the
// call to succeed and every byte to be written; empty content gives an empty file.
bool WriteTestFile(const platform::Path& path, const std::string& content) {
  platform::UniqueHandle file;
  if (platform::CreateFileW(path, platform::kGenericWrite, platform::kShareAll,
                            platform::kCreateAlways, platform::kAttributeNormal,
                            &file) != platform::kErrorSuccess) {
    return false;
  }
  std::uint32_t written = 0;
  return platform::WriteFile(file.Get(), content.data(), static_cast<std::uint32_t>(content.size()),
                             &written) == platform::kErrorSuccess &&
         written == content.size();
}

// Reads in 64 KiB chunks until a read returns zero bytes. content is cleared only once the file
// opens, so an open failure leaves its old value, while a read failure leaves it partly filled.
bool ReadTestFile(const platform::Path& path, std::string* content) {
  platform::UniqueHandle file;
  if (platform::CreateFileW(path, platform::kGenericRead, platform::kShareAll,
                            platform::kOpenExisting, platform::kAttributeNormal,
                            &file) != platform::kErrorSuccess) {
    return false;
  }
  content->clear();
  char buffer[65536];
  for (;;) {
    std::uint32_t read = 0;
    if (platform::ReadFile(file.Get(), buffer, sizeof buffer, &read) != platform::kErrorSuccess) {
      return false;
    }
    if (read == 0) return true;
    content->append(buffer, read);
  }
}

// Walks the path's prefixes starting at the first backslash after index 3, so a drive root is
// never made. For C:\a\b the prefixes are C:\a, then C:\a\b: at becomes npos, and substr(0, npos)
// is the whole path.
bool MakeTestDirectories(const platform::Path& path) {
  for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
    platform::Path prefix = path.substr(0, at);
    // Only what is missing is made: a folder that stands, in a user's profile say, stays untouched.
    platform::FileStatus status;
    platform::Win32Error error = platform::GetFileStatus(prefix, &status);
    if (error == platform::kErrorSuccess && (status.attributes & platform::kAttributeDirectory)) {
      if (at == platform::Path::npos) return true;
      // continue evaluates at = find(..., at + 1); it is reached only when at is not npos, so at +
      // 1 cannot wrap.
      continue;
    }
    error = platform::CreateDirectoryW(prefix);
    // Already-exists counts as success, e.g. when another process made the folder between the
    // status check and the create.
    if (error != platform::kErrorSuccess && error != platform::kErrorAlreadyExists) return false;
    if (at == platform::Path::npos) return true;
  }
}

bool MakeAdministratorsDirectory(const platform::Path& path) {
#if VELLMORA_PLATFORM_SIM
  // Parents are made as plain folders. Only the last component gets the administrators-only SDDL,
  // and if it already exists it is accepted as it is.
  if (!MakeTestDirectories(path.substr(0, path.rfind(L'\\')))) return false;
  const platform::Win32Error error = platform::CreateDirectoryWithSecurityW(
      path, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  return error == platform::kErrorSuccess || error == platform::kErrorAlreadyExists;
#else
  // Elsewhere the folder and any missing parents are made with default security.
  return MakeTestDirectories(path);
#endif
}

void RemoveTestTree(const platform::Path& path) {
#if VELLMORA_PLATFORM_SIM
  // Through handles from the held parent, as the product removes trees, so that a fixture's
  // cleanup below a folder users may write is no by-path change for the tripwire to report; a
  // parent that is a link or missing is left to the walk by path below.
  const platform::Win32Error error = RemoveTreeThroughHeldParent(path, OnRemovalError::kContinue);
  // Success and every other failure end here; only a missing path or a link on the way falls back
  // to the by-path walk.
  if (error != platform::kErrorPathNotFound && error != platform::kErrorReparsePointEncountered) {
    return;
  }
#endif
  platform::FileStatus status;
  // A path whose status cannot be read, e.g. one already gone, is left as it is.
  if (platform::GetFileStatus(path, &status) != platform::kErrorSuccess) return;
  bool directory = (status.attributes & platform::kAttributeDirectory) != 0;
  bool link = (status.attributes & platform::kAttributeReparsePoint) != 0;
  // Read-only is cleared first, because Windows refuses to delete a read-only file.
  platform::SetFileAttributesW(path, status.attributes & ~platform::kAttributeReadOnly);
  // A link to a folder carries both attributes: it is not entered, only removed itself as a
  // directory, so its target survives.
  if (directory && !link) {
    std::vector<platform::DirectoryEntry> entries;
    platform::ListDirectory(path, &entries);
    // Children go first, depth first, so the folder is empty when RemoveDirectoryW runs; failures
    // are not checked, and anything undeletable stays.
    for (const auto& entry : entries) RemoveTestTree(path + L"\\" + entry.name);
  }
  if (directory) {
    platform::RemoveDirectoryW(path);
  } else {
    platform::DeleteFileW(path);
  }
}

// A null argv0 is stored as an empty path.
void SetTestExecutablePath(const char* argv0) { g_executable_path = argv0 ? argv0 : ""; }

std::string TestExecutableDirectory() {
  // Both separators are accepted, e.g. "out/bin/tests" gives "out/bin", and a bare "tests" gives
  // ".".
  size_t slash = g_executable_path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : g_executable_path.substr(0, slash);
}

}  // namespace vellmora::testing
