// Path normalisation plus COM identity isolation of a 512 MiB forged Engine on a fresh simulated
// machine, against a copy of the same files in the same run: each read whole and written whole
// through the product's own atomic replacement (temporary file, flush, switch), which is what a
// rewrite that changes every file cannot do with less. The sixteen COM binaries carry the
// Engine's bulk (pseudo-random data with the shared identities sprinkled through it), so both
// look at the same bytes.
//
//   com_isolation_bench --work DIR [--mib N]     (default 512)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "engine/engine_templates.h"
#include "engine/path_mapping.h"
#include "engine/path_normalization.h"
#include "forge/forge.h"
#include "forge/pe_image.h"
#include "forge/proxy_image.h"
#include "engine/engine_com_isolation.h"
#include "platform/files.h"
#include "platform/sim/sim_control.h"
#include "windows/com_identity_catalog.h"
#include "windows/engine_binary_personalization.h"
#include "windows/guid_text.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

std::string Binary(const char* text) {
  vellmora::BinaryGuid guid{};
  vellmora::ParseGuidEntry(text, &guid);
  return std::string(guid.begin(), guid.end());
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// What each binary must carry for the isolation and its validation to succeed.
std::string IdentityOf(const std::wstring& name) {
  const std::string z(1, '\0');
  if (name == L"Vellmora.exe") return Binary("470A6E9B-2049-4DC1-B901-D967E4CADF8A");
  if (name == L"KolvSVC.exe") {
    return Binary("AE316C2B-C93A-4B56-93F9-696F59A5E91F") +
           std::string("{AE316C2B-C93A-4B56-93F9-696F59A5E91F}") + z;
  }
  if (name == L"KolvC.dll") return Binary("F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A");
  if (name == L"VLCore.dll") return std::string("C:\\Engine\\KolvSVC.exe") + z;
  if (name == L"RV-Common.dll") {
    return z + std::string("KolvSVC") + z + std::string("KolvSvc") + z;
  }
  return Utf16("{EA319BDC-02C2-46E7-83D1-F6C33C03202B}") + z + z + std::string("_kta5") + z;
}

// Pseudo-random filler with the file's identity every 4 MiB.
std::string Filler(std::size_t bytes, const std::string& identity, std::uint64_t seed) {
  std::string data(bytes, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int b = 0; b < 8; ++b) data[i + b] = static_cast<char>(state >> (8 * b));
  }
  for (std::size_t at = 4096; at + identity.size() + 2 < bytes; at += 4u << 20) {
    data[at - 1] = '\0';
    data.replace(at, identity.size(), identity);
  }
  return data;
}

// The proxy library as the Engine ships it: the 224 interfaces in the order of their original
// IIDs' bytes, the bulk and the proxy/stub class after its tables.
std::string ShippedProxy(const std::string& bulk) {
  const auto& pairs = vellmora::ComIdentityCatalog::Instance().pairs();
  std::vector<std::pair<vellmora::BinaryGuid, std::size_t>> rows;
  for (std::size_t i = 6; i < pairs.size(); ++i) rows.emplace_back(pairs[i].original, i);
  std::sort(rows.begin(), rows.end());
  forge::ProxyImageOptions options;
  for (const auto& [iid, position] : rows) {
    options.iids.emplace_back(iid.begin(), iid.end());
    options.names.push_back(position == 59    ? "IVirtualBoxClient"
                            : position == 113 ? "ISession"
                            : position == 214 ? "IVirtualBox"
                                              : "IInterface" + std::to_string(position));
  }
  options.extra_data = Binary("F3265CBC-288B-4670-9518-1A0B4A58192F") + bulk;
  return forge::MakeProxyImage(options);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t ReadEverything(const std::filesystem::path& root) {
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      total += static_cast<std::uint64_t>(in.gcount());
    }
  }
  return total;
}

// Every file below source read whole and written whole below target, through the machine's file
// layer as the rewrite goes; returns the bytes copied, 0 on failure.
std::uint64_t CopyTree(const platform::Path& source, const platform::Path& target) {
  if (vellmora::CreateDirectoryWithParents(target) != platform::kErrorSuccess) return 0;
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(source, &entries) != platform::kErrorSuccess) return 0;
  std::uint64_t total = 0;
  std::string bytes;
  for (const platform::DirectoryEntry& entry : entries) {
    const platform::Path from = vellmora::JoinPath(source, entry.name);
    const platform::Path to = vellmora::JoinPath(target, entry.name);
    if ((entry.status.attributes & platform::kAttributeDirectory) != 0) {
      const std::uint64_t copied = CopyTree(from, to);
      if (copied == 0) return 0;
      total += copied;
      continue;
    }
    if (!vellmora::ReadWholeFile(from, &bytes) || !vellmora::ReplaceFileAtomically(to, bytes)) {
      return 0;
    }
    total += bytes.size();
  }
  return total;
}

// Processor time of this process so far: its own work and the kernel's on its behalf (the copies
// into and out of the page cache, the zeroed pages of new buffers, the flushes).
struct Cpu {
  double user = 0;
  double system = 0;
};

Cpu CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

Cpu CpuSince(const Cpu& start) {
  const Cpu now = CpuNow();
  return {now.user - start.user, now.system - start.system};
}

// The rewrite's one scan of each binary alone (normalisation's texts and the personalization's
// strings together, in memory), best of three by the wall clock, with its processor time (a
// section of many MiB is shared by two cores): what the rewrite's scanning costs without the I/O,
// to set beside the several GB/s a core of the SIMD multi-pattern prefilters reaches.
struct ScanTime {
  double wall = 0;
  double processor = 0;
};

ScanTime TimeScan(const vellmora::InstallerEngine& engine, const std::filesystem::path& folder) {
  std::vector<std::string> from;
  for (const vellmora::PathMappingEntry& entry : vellmora::BuildPathMapping(engine.paths).entries) {
    from.push_back(entry.from);
  }
  const vellmora::BytePatternSet texts(std::move(from));
  const vellmora::BytePatternSet joint = vellmora::PrescanSet(texts);
  std::vector<std::string> binaries;
  for (const vellmora::EngineComBinary& binary : vellmora::kEngineComBinaries) {
    std::ifstream in(folder / binary.name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    binaries.push_back(bytes.str());
  }
  ScanTime best;
  for (int round = 0; round < 3; ++round) {
    vellmora::BinaryPrescan prescan;
    std::vector<vellmora::BytePatternSet::Match> matches;
    const Cpu start_cpu = CpuNow();
    const Clock::time_point start = Clock::now();
    for (const std::string& bytes : binaries) {
      matches.clear();
      vellmora::PrescanEngineBinary(bytes, texts, joint, &prescan, &matches);
    }
    const ScanTime time{Seconds(start), [&] {
                          const Cpu cpu = CpuSince(start_cpu);
                          return cpu.user + cpu.system;
                        }()};
    if (round == 0 || time.wall < best.wall) best = time;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path work = Argument(argc, argv, "--work", "");
  const std::uint64_t mib = std::strtoull(Argument(argc, argv, "--mib", "512").c_str(), nullptr, 10);
  if (work.empty()) {
    std::fprintf(stderr, "usage: com_isolation_bench --work DIR [--mib N]\n");
    return 2;
  }
  const std::string machine = (work / "machine").string();
  if (!sim::CreateMachine(machine)) return 1;
  sim::UseMachine(machine);

  vellmora::InstallerEngine engine;
  engine.paths.install_base = L"D:\\";
  engine.paths.data_base = L"D:\\ProgramData";
  engine.paths.user_profile = L"C:\\Users\\ana";
  const std::filesystem::path stage = sim::HostPathOf(L"C:\\Stage");
  forge::PackageOptions options;
  options.payload_bytes = 1 << 20;
  std::string error;
  if (!forge::LayOutPackageTree(options, stage, &error)) {
    std::fprintf(stderr, "forge: %s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path pf = stage / "payload" / "ProgramFiles" / "Vellmora";
  const std::size_t per_file = static_cast<std::size_t>((mib << 20) / std::size(vellmora::kEngineComBinaries));
  std::uint64_t seed = 1;
  for (const vellmora::EngineComBinary& binary : vellmora::kEngineComBinaries) {
    forge::PeImageOptions pe;
    const std::wstring name = binary.name;
    pe.dll = name.ends_with(L".dll");
    pe.file_name = std::filesystem::path(name).string();
    pe.read_only_data = Filler(per_file, IdentityOf(name), seed++);
    std::ofstream(pf / name, std::ios::binary)
        << (name == L"KolvProxyStub.dll" ? ShippedProxy(pe.read_only_data)
                                         : forge::MakePeImage(pe));
  }

  const ScanTime scan = TimeScan(engine, pf);
  ReadEverything(stage);  // the page cache holds the Engine for both measurements
  const platform::Path staged = sim::WindowsPathOf(stage.string()) + L"\\payload";
  const Cpu copy_start_cpu = CpuNow();
  const Clock::time_point copy_start = Clock::now();
  const std::uint64_t bytes = CopyTree(staged, L"C:\\Copy");
  const double copy_seconds = Seconds(copy_start);
  const Cpu copy_cpu = CpuSince(copy_start_cpu);
  if (bytes == 0) {
    std::fprintf(stderr, "the copy failed\n");
    return 1;
  }

  const platform::Path spf = staged + L"\\ProgramFiles\\Vellmora";
  std::string template_error;
  if (!vellmora::MaterializeEngineTemplates(staged + L"\\ProgramData\\Vellmora", &template_error,
                                            engine)) {
    std::fprintf(stderr, "templates: %s\n", template_error.c_str());
    return 1;
  }
  const Cpu work_start_cpu = CpuNow();
  const Clock::time_point work_start = Clock::now();
  // As the Engine procedure does it: each COM binary is isolated inside normalisation's read.
  vellmora::ComIsolationInNormalization com_isolation(spf);
  const bool normalized = vellmora::NormalizeEnginePaths(engine, spf, staged + L"\\ProgramData\\Vellmora",
                                                         staged + L"\\LocalAppData\\DO-Rarari_vlm5",
                                                         &com_isolation);
  const double normalize_seconds = Seconds(work_start);
  const Cpu normalize_cpu = CpuSince(work_start_cpu);
  const bool isolated =
      normalized && vellmora::IsolateEngineComIdentity(engine, spf, 0.0f, 1.0f, &com_isolation);
  const double work_seconds = Seconds(work_start);
  const Cpu work_cpu = CpuSince(work_start_cpu);
  const double megabytes = static_cast<double>(bytes) / 1e6;
  const double gibibytes = static_cast<double>(bytes) / (1ull << 30);
  std::printf("Engine: %.1f MB\n", megabytes);
  std::printf("%-27s %8s %8s %8s %8s %12s\n", "", "wall s", "MB/s", "user s", "kernel s",
              "CPU s/GiB");
  const auto row = [&](const char* what, double wall, const Cpu& cpu) {
    std::printf("%-27s %8.3f %8.1f %8.3f %8.3f %12.3f\n", what, wall, megabytes / wall, cpu.user,
                cpu.system, (cpu.user + cpu.system) / gibibytes);
  };
  row("copy (read, write, flush)", copy_seconds, copy_cpu);
  row("normalisation (COM inside)", normalize_seconds, normalize_cpu);
  row("normalisation + isolation", work_seconds, work_cpu);
  // On a shared machine the wall clock waits for the processor too; the processor time is what
  // the work costs. The copy's own processor time is the floor of any rewrite of these files.
  std::printf("ratio to the copy: %.2fx wall, %.2fx processor (goal: at most 1x)\n",
              work_seconds / copy_seconds,
              (work_cpu.user + work_cpu.system) / (copy_cpu.user + copy_cpu.system));
  // The copy's kernel time (reads, writes, flushes of the same bytes) is what no rewrite of these
  // files can do without; the rewrite's user time is its own work.
  std::printf("processor time per GiB: %.3f s (goal: under 1 s); user %.3f s, beyond the copy's "
              "kernel time %.3f s\n",
              (work_cpu.user + work_cpu.system) / gibibytes, work_cpu.user / gibibytes,
              (work_cpu.user + work_cpu.system - copy_cpu.system) / gibibytes);
  std::printf("scan alone (in memory): %.3f s, %.2f GB/s; processor time %.3f s, %.2f GB/s a core\n",
              scan.wall, static_cast<double>(bytes) / 1e9 / scan.wall, scan.processor,
              static_cast<double>(bytes) / 1e9 / scan.processor);
  if (!isolated) {
    const auto snapshot = engine.TakeSnapshot();
    std::fprintf(stderr, "failed: %s\n", snapshot.log_lines.empty() ? "" : snapshot.log_lines.back().c_str());
    return 1;
  }
  return 0;
}
