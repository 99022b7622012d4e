// The Engine procedure (InstallerEngine::InstallBaseV2) on a fresh simulated machine for a forged
// Engine of about 300 MiB whose programs are the built stand-ins, against the bare extraction of
// the same package by the 7-Zip console program (`7zz x`), in the same run.
//
//   engine_procedure_bench --work DIR --standins DIR --7zz FILE [--mib N]   (default 300)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "forge/forge.h"
#include "platform/sim/sim_control.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = Argument(argc, argv, "--work", "");
  const fs::path standins = Argument(argc, argv, "--standins", "");
  const fs::path seven_zip = Argument(argc, argv, "--7zz", "");
  const int mib = std::atoi(Argument(argc, argv, "--mib", "300").c_str());
  if (work.empty() || standins.empty() || seven_zip.empty() || mib <= 0) {
    std::fprintf(stderr,
                 "usage: engine_procedure_bench --work DIR --standins DIR --7zz FILE [--mib N]\n");
    return 2;
  }
  const std::string machine = (work / "machine").string();
  if (!sim::CreateMachine(machine)) return 1;
  sim::UseMachine(machine);
  // The uninstall entry copies the running installer: drive D: is this program's folder.
  fs::remove_all(machine + "/drives/D");
  fs::create_directory_symlink(fs::read_symlink("/proc/self/exe").parent_path(),
                               machine + "/drives/D");

  const fs::path package = work / "Vellmora-Engine.rar";
  forge::PackageOptions options;
  options.payload_bytes = static_cast<std::uint64_t>(mib) << 20;
  options.standins_dir = standins;
  std::string error;
  if (!forge::WritePackage(options, package, &error)) {
    std::fprintf(stderr, "forging the Engine failed: %s\n", error.c_str());
    return 1;
  }
  const double package_mb = static_cast<double>(fs::file_size(package)) / 1e6;

  // The baseline: the archive tool alone, extracting the same package on the same disk.
  const fs::path extracted = work / "extracted";
  const Clock::time_point extract_start = Clock::now();
  const std::string command =
      Quoted(seven_zip) + " x " + Quoted(package) + " -o" + Quoted(extracted) + " -y >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "7zz x failed\n");
    return 1;
  }
  const double extract_seconds = Seconds(extract_start);
  fs::remove_all(extracted);

  // The procedure, as the pipeline hands it the downloaded package.
  vellmora::InstallerEngine engine;
  engine.paths.install_base = L"C:\\";
  engine.paths.data_base = L"C:\\ProgramData";
  engine.paths.program_files = L"C:\\Program Files";
  engine.paths.program_data = L"C:\\ProgramData";
  engine.paths.local_app_data = L"C:\\Users\\vellmora\\AppData\\Local";
  engine.paths.user_profile = L"C:\\Users\\vellmora";
  engine.paths.desktop = L"C:\\Users\\vellmora\\Desktop";
  engine.paths.start_menu_folder =
      L"C:\\Users\\vellmora\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Vellmora";
  const std::wstring downloaded = L"C:\\Users\\vellmora\\Downloads\\Vellmora-Engine.rar";
  fs::create_directories(sim::HostPathOf(L"C:\\Users\\vellmora") + "/Downloads");
  fs::copy_file(package, sim::HostPathOf(downloaded));

  const std::clock_t procedure_cpu = std::clock();
  const Clock::time_point procedure_start = Clock::now();
  engine.InstallBaseV2(downloaded);
  const double procedure_seconds = Seconds(procedure_start);
  const double cpu_seconds = static_cast<double>(std::clock() - procedure_cpu) / CLOCKS_PER_SEC;
  const vellmora::InstallerSnapshot snapshot = engine.TakeSnapshot();
  if (!snapshot.last_succeeded) {
    std::fprintf(stderr, "the procedure failed: %s\nlog: %s\n", snapshot.stage_detail.c_str(),
                 sim::HostPathOf(vellmora::InstallLog::Instance().CurrentPath()).c_str());
    return 1;
  }

  std::printf("forged Engine package:          %8.1f MB (%d MiB of payload)\n", package_mb, mib);
  std::printf("7zz x of the package:           %8.2f s\n", extract_seconds);
  std::printf("Engine procedure (InstallBaseV2): %6.2f s (processor %.2f s in this process)\n",
              procedure_seconds, cpu_seconds);
  std::printf("ratio to 7zz x:                 %8.2fx (no goal yet)\n",
              procedure_seconds / extract_seconds);
  return 0;
}
