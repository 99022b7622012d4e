// The publishers' checker runs the installer's own checks and says what the installer would do.
#include "package_check/package_check.h"

#include <gtest/gtest.h>

#include "base/path_helpers.h"
#include "base/text.h"
#include "forge/forge.h"
#include "package/package_test.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/fixture_path.h"

namespace vellmora::testing {
namespace {

// Fixture adding Forge, which writes a package archive into the sandbox and returns its path. A
// forge failure is reported with EXPECT, so the path is still returned and the case goes on.
class PackageCheckTest : public PackageTest {
 protected:
  platform::Path Forge(const forge::PackageOptions& options, const std::wstring& name) {
    const platform::Path archive = machine_.In(name);
    std::string error;
    EXPECT_TRUE(forge::WritePackage(options, FixturePath(archive), &error)) << error;
    return archive;
  }
};

// Each case gives the checker a kind to expect and a forged package. Three packages are rejected:
// an engine package checked as an instance, one with a hard-link entry, and an instance whose
// manifest has an older version. Each case names the line the output must hold.
TEST_F(PackageCheckTest, VerdictAndTheInstallersLines) {
  forge::PackageOptions engine;
  engine.payload_bytes = 128 * 1024;
  forge::PackageOptions instance = engine;
  instance.kind = forge::PackageKind::kInstance;
  forge::PackageOptions linked = engine;
  // Adds one hostile hard-link entry to an otherwise valid engine package.
  linked.extra_entries.push_back(forge::HostileEntry(forge::PackageKind::kEngine, forge::Hostile::kHardLink));
  forge::PackageOptions old_manifest = instance;
  old_manifest.manifest_version = "3.9.0.0";
  struct Case {
    const char* kind;
    forge::PackageOptions options;
    int verdict;
    std::string line;  // a line the output must hold
  };
  const Case cases[] = {
      {"engine", engine, package_check::kAccepted,
       "FINISH SUCCESS: The installer would accept this engine package."},
      {"instance", instance, package_check::kAccepted,
       "FINISH SUCCESS: The installer would accept this instance package."},
      {"instance", engine, package_check::kRejected,
       "ARCHIVE LAYOUT FAILURE: archive contains an unsafe, duplicate or disallowed path"},
      {"engine", linked, package_check::kRejected,
       "ARCHIVE LAYOUT FAILURE: archive contains unsafe link/reparse metadata"},
      {"instance", old_manifest, package_check::kRejected,
       "LOG: Package manifest does not match schema 2, kind instance or contain a nonempty package "
       "version."},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(index));
    // Each case forges its own archive: package0.rar, package1.rar and so on.
    const platform::Path archive = Forge(c.options, L"package" + std::to_wstring(index++) + L".rar");
    std::string lines;
    EXPECT_EQ(package_check::CheckPackage(c.kind, archive, &lines), c.verdict);
    // Searching for "] " + line matches the message right after the closing bracket of a logged
    // line's prefix, not just anywhere in the output.
    EXPECT_NE(lines.find("] " + c.line), std::string::npos) << lines;
    EXPECT_NE(lines.find("] BEGIN: Checking the Vellmora "), std::string::npos) << lines;
    // Looks for a second "FINISH" after the first. If there is none at all, npos + 1 wraps to 0
    // and the search still finds nothing, so this check does not by itself demand a finish; the
    // line checks above do.
    EXPECT_EQ(lines.find("FINISH", lines.find("FINISH") + 1), std::string::npos) << "one finish";
  }
}

#if VELLMORA_PLATFORM_SIM
// Publishers run the check without elevation: its scratch folder is then theirs, and goes again.
TEST_F(PackageCheckTest, AnUnelevatedPublisherGetsTheVerdict) {
  forge::PackageOptions engine;
  engine.payload_bytes = 64 * 1024;
  const platform::Path archive = Forge(engine, L"engine.rar");
  // The check now runs as an unelevated user in the simulation.
  sim::SetElevated(false);
  std::string lines;
  EXPECT_EQ(package_check::CheckPackage("engine", archive, &lines), package_check::kAccepted) << lines;
  // No step may fail with a Windows error, for example for lack of rights.
  EXPECT_EQ(lines.find("Windows error"), std::string::npos) << lines;
  std::vector<platform::DirectoryEntry> temp;
  // After the check, TEMP must hold no entry whose name contains the scratch folder's prefix.
  ASSERT_EQ(platform::ListDirectory(platform::GetTempPathW(), &temp), platform::kErrorSuccess);
  for (const platform::DirectoryEntry& entry : temp) {
    EXPECT_EQ(entry.name.find(L"VellmoraPackageCheck-"), std::wstring::npos) << "left behind";
  }
}

// Elevated, the archive tool runs as administrator: it must never be written to, or run from, a
// folder of the user's TEMP, where the user could swap it for a program of their own.
TEST_F(PackageCheckTest, AnElevatedCheckKeepsTheArchiveToolOutOfTheUsersReach) {
  forge::PackageOptions engine;
  engine.payload_bytes = 64 * 1024;
  const platform::Path archive = Forge(engine, L"engine.rar");
  // Turns the tripwire on and clears old findings, so only this check's operations are recorded.
  // It is turned off again before the findings are examined.
  sim::SetByPathTripwire(true);
  sim::ClearTripwireFindings();
  std::string lines;
  EXPECT_EQ(package_check::CheckPackage("engine", archive, &lines), package_check::kAccepted) << lines;
  const std::vector<sim::TripwireFinding> findings = sim::TripwireFindings();
  sim::SetByPathTripwire(false);
  const platform::Path temp = platform::GetTempPathW();
  for (const sim::TripwireFinding& finding : findings) {
    // Each recorded path must lie outside TEMP. The failure message names the operation and the
    // path.
    EXPECT_FALSE(IsPathInside(finding.path, temp)) << finding.operation << " " << ToUtf8(finding.path);
  }
  // The scratch prefix must not appear in the output either.
  EXPECT_EQ(lines.find("VellmoraPackageCheck-"), std::string::npos) << lines;
  std::vector<platform::DirectoryEntry> left;
  ASSERT_EQ(platform::ListDirectory(temp, &left), platform::kErrorSuccess);
  for (const platform::DirectoryEntry& entry : left) {
    EXPECT_EQ(entry.name.find(L"VellmoraPackageCheck-"), std::wstring::npos) << "made in TEMP";
  }
}
#endif

}  // namespace
}  // namespace vellmora::testing
