#include "engine/engine_procedure_fixture.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "app/install_log.h"
#include "app/path_helpers.h"
#include "app/progress_report.h"
#include "app/text.h"
#include "platform/files.h"
#include "support/fixture_path.h"

namespace vellmora::testing {

const std::string kUserDisk = std::string("vhdxfile user disk \0\x01\xff C:\\ProgramData\\Pellucador", 50);

namespace {

namespace fs = std::filesystem;

forge::PackageOptions WithStandIns(forge::PackageOptions options) {
  options.standins_dir = VELLMORA_STANDINS_DIR;
  return options;
}

// The one forged Engine of the run: forging costs more than an installation of it.
const fs::path& SharedPackage() {
  static const fs::path path = [] {
    const fs::path out = fs::temp_directory_path() /
                         ("vellmora-engine-procedure-" + std::to_string(std::random_device{}()) +
                          ".rar");
    forge::PackageOptions options;
    options.payload_bytes = 0;
    std::string error;
    if (!forge::WritePackage(WithStandIns(options), out, &error)) {
      throw std::runtime_error("forging the Engine failed: " + error);
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove(SharedPackage(), ignored);
    });
    return out;
  }();
  return path;
}

}  // namespace

EngineProcedureTest::EngineProcedureTest() {
  engine_.paths.program_files = machine_.In(L"C\\Program Files");
  engine_.paths.program_data = machine_.In(L"C\\ProgramData");
  engine_.paths.desktop = machine_.In(L"C\\Users\\ana\\Desktop");
  engine_.paths.start_menu_folder = machine_.In(L"C\\Users\\ana\\Start Menu\\Programs\\Vellmora");
  for (const platform::Path& path : {engine_.paths.program_files, engine_.paths.program_data,
                                     engine_.paths.desktop, machine_.In(L"Downloads")}) {
    MakeTestDirectories(path);
  }
#if VELLMORA_PLATFORM_SIM
  // Drive D: is the folder of the running test, so that the uninstall entry's copy of the
  // installer has a running module to be copied from.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  const std::string drive = machine_.SimRoot() + "/drives/D";
  fs::remove_all(drive);
  fs::create_directory_symlink(executable.parent_path(), drive);
#endif
}

platform::Path EngineProcedureTest::PlacePackage() {
  const platform::Path package = machine_.In(L"Downloads\\Vellmora-Engine.rar");
  fs::copy_file(SharedPackage(), FixturePath(package), fs::copy_options::overwrite_existing);
  return package;
}

platform::Path EngineProcedureTest::PlacePackage(forge::PackageOptions options) {
  const platform::Path package = machine_.In(L"Downloads\\Vellmora-Engine.rar");
  if (options.payload_bytes == forge::PackageOptions{}.payload_bytes) options.payload_bytes = 0;
  std::string error;
  EXPECT_TRUE(forge::WritePackage(WithStandIns(options), FixturePath(package), &error)) << error;
  return package;
}

void EngineProcedureTest::Install(const platform::Path& package) {
  try {
    engine_.InstallBaseV2(package);
  } catch (const std::exception& error) {
    ReportFinish(engine_, false, std::string("The operation failed: ") + error.what());
  }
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
  switch (index) {
    case 0: return engine_.paths.InstallDir();
    case 1: return engine_.paths.DataDir();
    default: return LocalRoot();
  }
}

TreeManifest EngineProcedureTest::RootTree(int index) {
  TreeManifest tree = ReadTree(Root(index));
  if (index == 1) {
    for (auto it = tree.begin(); it != tree.end();) {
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

bool EngineProcedureTest::Succeeded() { return engine_.TakeSnapshot().last_succeeded; }

std::string EngineProcedureTest::Message() { return engine_.TakeSnapshot().stage_detail; }

int EngineProcedureTest::FinishLines() {
  std::string text;
  ReadTestFile(InstallLog::Instance().CurrentPath(), &text);
  int count = 0;
  for (std::size_t at = text.find("FINISH "); at != std::string::npos;
       at = text.find("FINISH ", at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> EngineProcedureTest::UnnamedLeftovers() {
  std::string log;
  ReadTestFile(InstallLog::Instance().CurrentPath(), &log);
  std::vector<std::string> unnamed;
  for (const platform::Path& parent :
       {engine_.paths.install_base, engine_.paths.data_base, engine_.paths.local_app_data}) {
    for (const wchar_t* text : {L".ostrevin-", L"failed-install"}) {
      for (const std::wstring& name : EntriesContaining(parent, text)) {
        const std::string path = ToUtf8(JoinPath(parent, name));
        if (log.find(path) == std::string::npos) unnamed.push_back(path);
      }
    }
  }
  return unnamed;
}

bool EngineProcedureTest::StagingDirectoryGone() {
  std::vector<platform::DirectoryEntry> entries;
  const platform::Path parent = JoinPath(RootOf(engine_.paths.install_base), L".VellmoraInstaller");
  return platform::ListDirectory(parent, &entries) != platform::kErrorSuccess || entries.empty();
}

}  // namespace vellmora::testing
