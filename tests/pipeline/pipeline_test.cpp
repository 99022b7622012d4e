/*
 * Packages are forged and written under their published names, either into a fresh folder of the
 * download servers' web root (Publish, which returns its URL) or into a folder of the test machine
 * (LayIntoFolder). InstallAll points the engine at that source, runs the blocking full
 * installation, then keeps only that run's log lines and a snapshot of the engine. Logged,
 * LinesStartingWith and StagingLeft read what InstallAll kept, so they only mean something after
 * it has run. SetUp skips every test when the download servers are not available.
 */
#include "pipeline/pipeline_test.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/path_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/download_servers.h"
#include "support/fixture_path.h"

namespace vellmora::testing {
namespace {

// Each kind has a single name, so a second package of the same kind in one Write overwrites the
// first.
const char* PublishedName(forge::PackageKind kind) {
  return kind == forge::PackageKind::kEngine ? "Vellmora-Engine-3.9.1.0.rar"
                                             : "Vellmora-InstanceP64-3.9.1.0.rar";
}

// A host folder of the servers, as this platform's file functions reach it (Wine: through Z:).
std::filesystem::path ServersFolder(const std::string& host_folder) {
#if VELLMORA_PLATFORM_SIM
  return host_folder;
#else
  // Wine reaches the host's root through Z:, so "/srv/x" becomes "Z:\srv\x".
  std::string path = "Z:" + host_folder;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
#endif
}

}  // namespace

PipelineTest::PipelineTest(InstallationProbes probes) : engine_(std::move(probes)) {
#if !VELLMORA_PLATFORM_SIM
  // The prefix's second fixed disk, so that the real C: of the prefix keeps no product.
  engine_.SelectDestination("D:");
#endif
}

void PipelineTest::SetUp() {
  if (!TestDownloadServers().available) GTEST_SKIP() << TestDownloadServers().why_not;
  TrustDownloadServers(machine_);
}

forge::PackageOptions PipelineTest::Package(forge::PackageKind kind, bool standins) {
  forge::PackageOptions options;
  options.kind = kind;
  // 1 << 20 gives one MiB of payload per package.
  options.payload_bytes = 1 << 20;
  if (standins && kind == forge::PackageKind::kEngine) options.standins_dir = VELLMORA_STANDINS_DIR;
  return options;
}

void PipelineTest::Write(const std::vector<forge::PackageOptions>& packages,
                         const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const forge::PackageOptions& options : packages) {
    std::string error;
    ASSERT_TRUE(forge::WritePackage(options, folder / PublishedName(options.kind), &error)) << error;
  }
}

std::wstring PipelineTest::Publish(const std::vector<forge::PackageOptions>& packages) {
  // The counter is shared by every fixture in the process; together with the process id it yields
  // names such as "pipeline-1234-1", then "pipeline-1234-2", so no two calls share a folder.
  static std::atomic<int> count{0};
  const std::string name = "pipeline-" + std::to_string(platform::GetCurrentProcessId()) + "-" +
                           std::to_string(++count);
  Write(packages, ServersFolder(TestDownloadServers().folder) / "www" / name);
  return NginxUrl("/" + name);
}

platform::Path PipelineTest::LayIntoFolder(const std::vector<forge::PackageOptions>& packages) {
  // The folder name holds a non-ASCII letter, so the package source is never a plain ASCII path.
  const platform::Path folder = machine_.In(L"Pacotes de Jos\u00e9");
  EXPECT_TRUE(MakeTestDirectories(folder));
  Write(packages, FixturePath(folder));
  return folder;
}

void PipelineTest::ServeTheRunningTestFromDriveD() {
#if VELLMORA_PLATFORM_SIM
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  const std::string drive = machine_.SimRoot() + "/drives/D";
  // An existing D, such as the link of an earlier test, must go first because
  // create_directory_symlink fails on an existing path; remove_all drops a link without following
  // it.
  std::filesystem::remove_all(drive);
  std::filesystem::create_directory_symlink(executable.parent_path(), drive);
#endif
}

int PipelineTest::InstallAll(const std::wstring& package_source) {
  engine_.package_source = package_source;
  // Skipping first leaves lines_ with only this run's lines.
  log_.Skip();
  const int exit_code = engine_.InstallAllBlocking();
  lines_ = log_.NewLines();
  after_ = engine_.TakeSnapshot();
  return exit_code;
}

int PipelineTest::InstallProductFromFolder() {
  ServeTheRunningTestFromDriveD();
  return InstallAll(LayIntoFolder({Package(forge::PackageKind::kEngine, true),
                                   Package(forge::PackageKind::kInstance)}));
}

bool PipelineTest::Logged(const std::string& line) const {
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool PipelineTest::LoggedStartingWith(const std::string& prefix) const {
  return !LinesStartingWith(prefix).empty();
}

std::vector<std::string> PipelineTest::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

bool PipelineTest::StagingLeft() const {
  return Exists(JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller"));
}

bool PipelineTest::Exists(const platform::Path& path) {
  // Any failure of the attribute query counts as absent, not only a missing path.
  return platform::GetFileAttributesW(path) != platform::kInvalidFileAttributes;
}

}  // namespace vellmora::testing
