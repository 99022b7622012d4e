// Times InstallerEngine::DownloadFile fetching one file from a loopback HTTPS server on a fresh
// simulated machine, and samples the process's resident memory meanwhile. bench/download runs it
// beside curl; this program only measures and prints "seconds=... rss_growth_bytes=...".
//
//   download_bench --ca CA.pem --host NAME --port N --path /x.rar --machine DIR

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/installer_engine.h"
#include "base/text.h"
#include "platform/sim/sim_control.h"

namespace {

// Reads /proc/self/statm, whose second field is the resident page count, and multiplies it by the
// page size: 2500 resident pages of 4096 bytes give 10,240,000 bytes. If the read fails, both
// counts stay 0 and it returns 0.
long ResidentBytes() {
  std::ifstream status("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  status >> pages_total >> pages_resident;
  return pages_resident * sysconf(_SC_PAGESIZE);
}

// The loop stops one short of argc, so a flag in last place has no value and counts as missing,
// which ends the process with exit code 2.
std::string Argument(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  std::fprintf(stderr, "download_bench: %s is missing\n", name.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string machine = Argument(argc, argv, "--machine");
  std::string host = Argument(argc, argv, "--host");
  std::ifstream ca_file(Argument(argc, argv, "--ca"));
  std::stringstream ca;
  ca << ca_file.rdbuf();
  if (!sim::CreateMachine(machine)) return 1;
  sim::UseMachine(machine);
  sim::AddRootCertificate(ca.str());
  sim::AddHostsEntry("127.0.0.1", host);

  vellmora::InstallerEngine engine;
  std::string url_text = "https://" + host + ":" + Argument(argc, argv, "--port") +
                         Argument(argc, argv, "--path");
  std::wstring url = vellmora::FromUtf8(url_text);
  const std::wstring target = L"C:\\Bench\\Staging\\Vellmora-Instance-Pie64.rar";

  long baseline = ResidentBytes();
  // The peak starts at the baseline, so the growth printed is never negative.
  std::atomic<long> peak{baseline};
  std::atomic<bool> running{true};
  // Samples every 10 ms, so a briefer peak can fall between samples. Only this thread writes peak,
  // so its check-then-store cannot lose an update.
  std::thread sampler([&] {
    while (running) {
      long now = ResidentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto start = std::chrono::steady_clock::now();
  bool done = engine.DownloadFile(url, target, 0.055f, 0.65f, "Pie64 instance package");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The sampler is stopped and joined before peak is read, so no sample lands after the value is
  // used.
  running = false;
  sampler.join();

  vellmora::InstallerSnapshot snapshot = engine.TakeSnapshot();
  if (!done) {
    std::fprintf(stderr, "download_bench: the download failed: %s\n",
                 snapshot.log_lines.empty() ? "" : snapshot.log_lines.back().c_str());
    return 1;
  }
  // Growth is the sampled peak less the baseline: a 10 MB baseline and a 42 MB peak print 32 MB.
  std::printf("seconds=%.3f rss_growth_bytes=%ld file=%s\n", seconds, peak - baseline,
              sim::HostPathOf(target).c_str());
  return 0;
}
