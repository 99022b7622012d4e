// The listing check of a 100 000-entry package on a fresh simulated machine, against 7-Zip listing
// the same archive alone in the same run. Reports three medians: 7-Zip's own listing time, the
// scan of its output (ScanArchiveListing, in memory), and the whole CheckArchiveListing (tool
// started through the process seam, listing captured in a file, mapped, scanned). Goals: the
// scan under 0.05 s; the whole check within 1.1x of 7-Zip listing alone. 7-Zip alone writes its
// listing into a fresh file, as the check has it do; both also report their processor time with
// their children's, which the other work of a shared machine does not swell as it does the wall
// clock.
//
//   listing_check_bench --7zz PATH --work DIR [--runs N]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "forge/forge.h"
#include "package/archive_listing_check.h"
#include "package/archive_listing_scan.h"
#include "package/package_layouts.h"
#include "platform/sim/sim_control.h"

namespace {

constexpr std::size_t kEntries = 100000;

std::string Argument(int argc, char** argv, const std::string& name, const char* fallback = nullptr) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  if (fallback) return fallback;
  std::fprintf(stderr, "listing_check_bench: %s is missing\n", name.c_str());
  std::exit(2);
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CpuSeconds(const std::function<void()>& work) {
  std::clock_t start = std::clock();
  work();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// User and kernel time of this process and of the children it has waited for: what a run cost
// the processors, which other processes on a shared machine do not add to.
double ProcessorSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Wall clock into *wall, processor time (with the children's) into *processor.
void Measure(const std::function<void()>& work, std::vector<double>* wall,
             std::vector<double>* processor) {
  const double processor_start = ProcessorSeconds();
  wall->push_back(Seconds(work));
  processor->push_back(ProcessorSeconds() - processor_start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// An Engine package whose listing holds exactly kEntries items: the regular layout plus small files
// under the program folder.
bool ForgePackage(const std::filesystem::path& out, const std::string& seven_zip) {
  forge::PackageOptions options;
  options.payload_bytes = 1 << 20;
  std::string error;
  if (!forge::WritePackage(options, out, &error)) {
    std::fprintf(stderr, "listing_check_bench: %s\n", error.c_str());
    return false;
  }
  std::filesystem::path listing = out.string() + ".list";
  std::system((Quoted(seven_zip) + " l -slt -sns " + Quoted(out.string()) + " > " +
               Quoted(listing.string()) + " 2>&1")
                  .c_str());
  std::ifstream in(listing);
  std::string line;
  std::size_t regular = 0;
  bool after_separator = false;
  while (std::getline(in, line)) {
    if (line.rfind("----------", 0) == 0) after_separator = true;
    if (after_separator && line.rfind("Path = ", 0) == 0) ++regular;
  }
  for (std::size_t i = regular; i < kEntries; ++i) {
    forge::ExtraEntry entry;
    entry.path = "payload/ProgramFiles/Vellmora/bench/" + std::to_string(i / 1000) + "/" +
                 std::to_string(i) + ".dat";
    entry.content = "x";
    options.extra_entries.push_back(std::move(entry));
  }
  return forge::WritePackage(options, out, &error) ||
         (std::fprintf(stderr, "listing_check_bench: %s\n", error.c_str()), false);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seven_zip = Argument(argc, argv, "--7zz");
  const std::filesystem::path work = Argument(argc, argv, "--work");
  const int runs = std::max(1, std::atoi(Argument(argc, argv, "--runs", "3").c_str()));

  const std::string machine = (work / "machine").string();
  if (!sim::CreateMachine(machine)) return 1;
  sim::UseMachine(machine);
  const std::filesystem::path drive = sim::HostPathOf(L"C:\\");
  std::filesystem::create_directories(drive / "Bench");
  const std::filesystem::path archive = drive / "Bench" / "Vellmora-Engine.rar";
  std::filesystem::copy_file(seven_zip, drive / "Bench" / "7z.exe");
  if (!ForgePackage(archive, seven_zip)) return 1;

  const std::string listing_file = (work / "listing.txt").string();
  const std::string alone = Quoted(seven_zip) + " l -slt -sns " + Quoted(archive.string()) +
                            " -bsp0 -bb0 -bd -sccUTF-8 > " + Quoted(listing_file) + " 2>&1";
  const vellmora::PackageLayout& layout = vellmora::EnginePackageLayout();
  std::vector<double> seven_zip_times, scan_times, scan_cpu_times, check_times;
  std::vector<double> seven_zip_cpu_times, check_cpu_times;
  std::string text;
  std::size_t accepted = 0;
  for (int run = 0; run < runs; ++run) {
    // A fresh file each time, as the check's own listing file is: truncating the last run's
    // listing would add its freeing to 7-Zip's time.
    std::filesystem::remove(listing_file);
    Measure([&] { std::system(alone.c_str()); }, &seven_zip_times, &seven_zip_cpu_times);
    std::ifstream in(listing_file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    std::string reason;
    scan_times.push_back(Seconds([&] {
      if (vellmora::ScanArchiveListing(text, layout.required_markers, layout.allowed_roots, &reason)) {
        ++accepted;
      }
    }));
    // The same scan once more for its processor time: the wall clock of a shared machine also
    // counts the time other processes held the cores.
    scan_cpu_times.push_back(CpuSeconds(
        [&] { vellmora::ScanArchiveListing(text, layout.required_markers, layout.allowed_roots, &reason); }));
    Measure(
        [&] {
          if (vellmora::CheckArchiveListing(L"C:\\Bench\\7z.exe", L"C:\\Bench\\Vellmora-Engine.rar",
                                            layout.required_markers, layout.allowed_roots)) {
            ++accepted;
          }
        },
        &check_times, &check_cpu_times);
  }
  std::size_t items = 0;
  for (std::size_t at = text.find("\nPath = "); at != std::string::npos; at = text.find("\nPath = ", at + 1)) {
    ++items;
  }

  const double seven_zip_median = Median(seven_zip_times);
  const double scan_median = Median(scan_times);
  const double check_median = Median(check_times);
  std::printf("archive: %s (%zu listed items besides the archive itself, %zu bytes of listing)\n",
              archive.filename().string().c_str(), items - 1, text.size());
  std::printf("runs: %d; accepted by the scan and the check: %zu of %d\n", runs, accepted, 2 * runs);
  std::printf("7-Zip listing alone:        median %.3f s\n", seven_zip_median);
  std::printf("scan of the listing text:   median %.3f s   (goal: under 0.050 s); processor time %.3f s\n",
              scan_median, Median(scan_cpu_times));
  std::printf("whole CheckArchiveListing:  median %.3f s   ratio %.3fx 7-Zip alone (goal: at most 1.1x)\n",
              check_median, check_median / seven_zip_median);
  const double seven_zip_cpu = Median(seven_zip_cpu_times);
  const double check_cpu = Median(check_cpu_times);
  std::printf("processor time (with the children's): 7-Zip alone %.3f s, whole check %.3f s, ratio %.3fx\n",
              seven_zip_cpu, check_cpu, check_cpu / seven_zip_cpu);
  return accepted == static_cast<std::size_t>(2 * runs) ? 0 : 1;
}
