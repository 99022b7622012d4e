/*
 * Gives the Engine procedure tests a sandbox installation, an Engine package and readers for what
 * a run leaves behind. The package is forged once, on first use, into a temp file that is deleted
 * at exit. Each test gets a copy of it in the sandbox's Downloads folder, or a package forged from
 * its own options. The constructor lays out the sandbox roots before any test body runs. Install
 * runs InstallBaseV2 and then drops any stage watcher, and the readers check the roots, the
 * snapshot and the log afterwards.
 */
#include "engine/engine_procedure_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/install_log.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "support/fixture_path.h"
#include "base/process_control.h"

namespace vellmora::testing {

using namespace std::string_literals;

// The s suffix builds the string with its stated length, so the bytes after the embedded NUL are
// kept; a plain char pointer would end the string at the NUL.
const std::string kUserDisk =
    "vhdxfile user disk \0\x01\xff C:\\ProgramData\\Pellucador"s;

namespace {

namespace fs = std::filesystem;

// Takes options by value, so the caller's copy keeps its own standins_dir.
forge::PackageOptions WithStandIns(forge::PackageOptions options) {
  options.standins_dir = VELLMORA_STANDINS_DIR;
  return options;
}

// The one forged Engine of the run: forging costs more than an installation of it.
struct SharedPackageFile {
  // The random suffix keeps runs that share a temp directory from writing the same file. A payload
  // of 0 bytes keeps forging cheap, and a failure throws out of the first SharedPackage call.
  SharedPackageFile() {
    path = fs::temp_directory_path() /
           ("vellmora-engine-procedure-" + std::to_string(std::random_device{}()) + ".rar");
    forge::PackageOptions options;
    options.payload_bytes = 0;
    std::string error;
    if (!forge::WritePackage(WithStandIns(options), path, &error)) {
      throw std::runtime_error("forging the Engine failed: " + error);
    }
  }
  // Uses the error_code overload so the destructor never throws, even when the file is already
  // gone.
  ~SharedPackageFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  fs::path path;
};

// A function-local static is built on first use and destroyed at program exit. If its constructor
// throws, the next call tries again.
const fs::path& SharedPackage() {
  static const SharedPackageFile package;
  return package.path;
}

}  // namespace

void PlaceSandboxInstallation(InstallerEngine& engine, const platform::Path& sandbox) {
  auto in = [&sandbox](const wchar_t* relative) { return JoinPath(sandbox, relative); };
  engine.paths.install_base = in(L"D");
  engine.paths.data_base = in(L"D\\ProgramData");
  engine.paths.local_app_data = in(L"C\\Users\\ana\\AppData\\Local");
  engine.paths.user_profile = in(L"C\\Users\\ana");
  engine.paths.program_files = in(L"C\\Program Files");
  engine.paths.program_data = in(L"C\\ProgramData");
  engine.paths.desktop = in(L"C\\Users\\ana\\Desktop");
  engine.paths.start_menu_folder = in(L"C\\Users\\ana\\Start Menu\\Programs\\Vellmora");
  // Creates every root plus Downloads, so that PlaceSharedPackage has a folder to copy into.
  // user_profile and start_menu_folder are not created here.
  for (const platform::Path& path :
       {engine.paths.install_base, engine.paths.data_base, engine.paths.local_app_data,
        engine.paths.program_files, engine.paths.program_data, engine.paths.desktop,
        in(L"Downloads")}) {
    MakeTestDirectories(path);
  }
  PlaceInstallationAsOnASystemDrive(sandbox, engine.paths.install_base);
}

void LinkDriveToRunningExecutable(const TestMachine& machine) {
#if VELLMORA_PLATFORM_SIM
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  const std::string drive = machine.SimRoot() + "/drives/D";
  // create_directory_symlink fails when the path already exists, so any earlier D drive is removed
  // first.
  fs::remove_all(drive);
  fs::create_directory_symlink(executable.parent_path(), drive);
#else
  (void)machine;
#endif
}

platform::Path PlaceSharedPackage(const TestMachine& machine) {
  const platform::Path package = machine.In(L"Downloads\\Vellmora-Engine.rar");
  // overwrite_existing lets a test place the package more than once.
  fs::copy_file(SharedPackage(), FixturePath(package), fs::copy_options::overwrite_existing);
  return package;
}

EngineProcedureTest::EngineProcedureTest() {
  PlaceSandboxInstallation(engine_, machine_.Sandbox());
  LinkDriveToRunningExecutable(machine_);
}

EngineProcedureTest::~EngineProcedureTest() = default;

platform::Path EngineProcedureTest::PlacePackage() { return PlaceSharedPackage(machine_); }

platform::Path EngineProcedureTest::PlacePackage(forge::PackageOptions options) {
  const platform::Path package = machine_.In(L"Downloads\\Vellmora-Engine.rar");
  if (options.payload_bytes == forge::PackageOptions{}.payload_bytes) options.payload_bytes = 0;
  std::string error;
  // EXPECT rather than ASSERT: the path is still returned, and the failed write is reported with
  // the forge error.
  EXPECT_TRUE(forge::WritePackage(WithStandIns(options), FixturePath(package), &error)) << error;
  return package;
}

void EngineProcedureTest::Install(const platform::Path& package) {
  try {
    engine_.InstallBaseV2(package);
  } catch (const std::exception& error) {
    // Turns an escaping exception into a failed finish, so the snapshot and the log end the way
    // they do for any other failure.
    ReportFinish(engine_, false, std::string("The operation failed: ") + error.what());
  }
  // The watcher is reset after every Install, so an AtStage action only applies to the next run.
  watcher_.reset();
}

void EngineProcedureTest::AtStage(const std::string& detail, std::function<void()> action) {
  watcher_ = std::make_unique<StageWatcher>(engine_, detail, std::move(action));
}

void EngineProcedureTest::WriteOldEngine() {
  WriteTree(Root(0), {{L"Vellmora.exe", "old player"}, {L"KolvVMM.dll", "old vmm"}});
  WriteTree(Root(1), {{L"VellmoraOX.conf", "klv.old=\"1\"\r\n"},
                      {L"Engine\\Manager\\KolvGlobal.xml", "<old/>"}});
  WriteTree(Root(2), {{L"cache\\qmlcache\\old.qmlc", "old cache"}});
}

void EngineProcedureTest::WritePie64Data() {
  WriteTree(Root(1), {{L"Engine\\Pie64\\Data.vhdx", kUserDisk},
                      {L"Engine\\Pie64\\Pie64.kolv", "<VirtualBox/>"}});
}

platform::Path EngineProcedureTest::LocalRoot() const {
  return JoinPath(engine_.paths.local_app_data, L"DO-Rarari_ovm5");
}

platform::Path EngineProcedureTest::Root(int index) const {
  // 0 is the install dir and 1 the data dir; every other index, negative ones included, is
  // LocalRoot.
  switch (index) {
    case 0:
      return engine_.paths.InstallDir();
    case 1:
      return engine_.paths.DataDir();
    default:
      return LocalRoot();
  }
}

TreeManifest EngineProcedureTest::RootTree(int index) {
  TreeManifest tree = ReadTree(Root(index));
  if (index == 1) {
    for (auto it = tree.begin(); it != tree.end();) {
      // The rfind with position 0 is a prefix test on each entry's path. erase returns the next
      // iterator, which keeps the loop valid.
      it = it->first.rfind(L"Engine\\Pie64", 0) == 0 ? tree.erase(it) : std::next(it);
    }
  }
  return tree;
}

std::string EngineProcedureTest::UserDisk() {
  std::string disk;
  ReadTestFile(JoinPath(engine_.paths.DataDir(), L"Engine\\Pie64\\Data.vhdx"), &disk);
  return disk;
}

// Each call takes a fresh snapshot, so it reflects the latest run.
bool EngineProcedureTest::Succeeded() { return engine_.TakeSnapshot().last_succeeded; }

std::string EngineProcedureTest::Message() { return engine_.TakeSnapshot().stage_detail; }

std::string EngineProcedureTest::LogFileText() { return log_cursor_.NewText(); }

int EngineProcedureTest::FinishLines() {
  const std::string text = LogFileText();
  int count = 0;
  // Each search restarts one character past the last hit. A log with two FINISH lines gives 2, and
  // any "FINISH " inside a line also counts.
  for (std::size_t at = text.find("FINISH "); at != std::string::npos;
       at = text.find("FINISH ", at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> EngineProcedureTest::UnnamedLeftovers() {
  const std::string log = LogFileText();
  std::vector<std::string> unnamed;
  for (const platform::Path& parent :
       {engine_.paths.install_base, engine_.paths.data_base, engine_.paths.local_app_data}) {
    for (const wchar_t* text : {L".ostrevin-", L"failed-install"}) {
      for (const std::wstring& name : EntriesContaining(parent, text)) {
        const std::string path = ToUtf8(JoinPath(parent, name));
        // An entry counts as unnamed only when its full UTF-8 path appears nowhere in the log
        // text.
        if (log.find(path) == std::string::npos) unnamed.push_back(path);
      }
    }
  }
  return unnamed;
}

bool EngineProcedureTest::StagingDirectoryGone() {
  std::vector<platform::DirectoryEntry> entries;
  const platform::Path parent = JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller");
  // The staging folder counts as gone when listing it fails, for example because it does not
  // exist, or when it is empty.
  return platform::ListDirectory(parent, &entries) != platform::kErrorSuccess || entries.empty();
}

}  // namespace vellmora::testing
