// The three-root Engine transaction over 20,000 files against plain renames of the same trees,
// in the same run. The transaction's own work (the audit walks, the bookkeeping) must stay small
// beside what moving the trees costs anyway; the walk is what a plain rename does not do, so the
// report also shows a bare walk of the same trees, and the whole (commit included) against it.
// The commit deletes two old trees, which no walk does: the report also shows a plain deletion of
// the same two trees, the least any removal costs on this machine, and the whole against one walk
// plus that deletion. On Windows (and Wine) that is DeleteFileW and RemoveDirectoryW by path; on
// the simulated machine, whose own operations by path cost more than the host's, it is the host's
// unlinkat relative to each folder's descriptor.
//
// Each measure is taken in several alternating rounds (fresh trees each time) and reported as the
// median. On the simulated machine each deletion also reports its processor time and its wall
// clock less the time the thread waited for a core, which hold under a loaded machine's noise.
//
//   root_transaction_bench [files] [rounds]   (default 20000 and 3; the simulated machine or the
//                                              real one)

#if VELLMORA_PLATFORM_SIM
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "placement/engine_roots.h"
#include "platform/files.h"
#include "support/test_machine.h"
#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace {

using vellmora::JoinPath;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The thread's processor time (user and kernel) and the time it waited for a core so far.
struct ThreadTimes {
  double processor = 0;
  double waited = 0;
};

ThreadTimes ThreadTimesNow() {
  ThreadTimes times;
#if VELLMORA_PLATFORM_SIM
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  times.processor = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  // schedstat: nanoseconds on a core, nanoseconds runnable but waiting for one, timeslices.
  if (FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) times.waited = static_cast<double>(waiting) / 1e9;
    std::fclose(file);
  }
#endif
  return times;
}

// One measured span: wall clock, processor time, and the wall clock less the wait for a core.
struct Span {
  double wall = 0;
  double processor = 0;
  double unwaited = 0;
};

class SpanTimer {
 public:
  SpanTimer() : start_(Clock::now()), times_(ThreadTimesNow()) {}
  Span Stop() const {
    const ThreadTimes now = ThreadTimesNow();
    const double wall = Seconds(start_);
    return {wall, now.processor - times_.processor, wall - (now.waited - times_.waited)};
  }

 private:
  Clock::time_point start_;
  ThreadTimes times_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WriteTree(const platform::Path& root, int files) {
  vellmora::testing::MakeTestDirectories(root);
  const int per_directory = 100;
  for (int i = 0; i < files; ++i) {
    platform::Path directory = JoinPath(root, L"d" + std::to_wstring(i / per_directory));
    if (i % per_directory == 0) vellmora::testing::MakeTestDirectories(directory);
    vellmora::testing::WriteTestFile(JoinPath(directory, L"f" + std::to_wstring(i) + L".bin"),
                                     "payload " + std::to_string(i));
  }
}

std::size_t Walk(const platform::Path& root) {
  std::vector<platform::DirectoryEntry> entries;
  if (platform::ListDirectory(root, &entries) != 0) return 0;
  std::size_t count = entries.size();
  for (const auto& entry : entries) {
    if (entry.status.attributes & platform::kAttributeDirectory) count += Walk(JoinPath(root, entry.name));
  }
  return count;
}

#if VELLMORA_PLATFORM_SIM
void DeleteOnHost(int directory_fd) {
  DIR* dir = fdopendir(dup(directory_fd));
  if (!dir) return;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (item->d_type == DT_DIR) {
      const int child = openat(directory_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) {
        DeleteOnHost(child);
        close(child);
      }
      unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(directory_fd, name.c_str(), 0);
    }
  }
  closedir(dir);
}

void DeletePlainly(const platform::Path& root) {
  const std::string host = sim::HostPathOf(root);
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  DeleteOnHost(fd);
  close(fd);
  rmdir(host.c_str());
}
#else
// Depth first, every file and folder by its path: no status reads, no handles, no audit.
void DeletePlainly(const platform::Path& root) {
  std::vector<platform::DirectoryEntry> entries;
  platform::ListDirectory(root, &entries);
  for (const auto& entry : entries) {
    const platform::Path path = JoinPath(root, entry.name);
    if (entry.status.attributes & platform::kAttributeDirectory) {
      DeletePlainly(path);
    } else {
      platform::DeleteFileW(path);
    }
  }
  platform::RemoveDirectoryW(root);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  vellmora::testing::TestMachine machine;
  vellmora::InstallerEngine engine;
  engine.paths.install_base = machine.In(L"D");
  engine.paths.data_base = machine.In(L"D\\ProgramData");
  engine.paths.local_app_data = machine.In(L"Local");
  const platform::Path destinations[] = {engine.paths.InstallDir(), engine.paths.DataDir(),
                                         JoinPath(engine.paths.local_app_data, L"DO-Rarari_ovm5")};
  const platform::Path extraction = machine.In(L"extract");
  const platform::Path sources[] = {JoinPath(extraction, L"payload\\ProgramFiles\\Vellmora"),
                                    JoinPath(extraction, L"payload\\ProgramData\\Vellmora"),
                                    JoinPath(extraction, L"payload\\LocalAppData\\DO-Rarari_vlm5")};
  const int per_root = files / 3;
  auto build = [&] {
    for (int root = 0; root < 3; ++root) {
      vellmora::testing::RemoveTestTree(sources[root]);
      vellmora::testing::RemoveTestTree(destinations[root]);
      WriteTree(sources[root], per_root);
      WriteTree(destinations[root], per_root);
    }
  };

  // Uncounted: under Wine the first deletion of a fresh tree in a run costs many times what every
  // later one does, whichever way it deletes, and would flatter whatever comes second.
  build();
  DeletePlainly(destinations[0]);
  DeletePlainly(destinations[2]);

  std::vector<double> renames, walk, transaction, commit, deletion;
  std::vector<double> commit_processor, deletion_processor, commit_unwaited, deletion_unwaited;
  std::size_t walked = 0;
  for (int round = 0; round < rounds; ++round) {
    // Baseline: what any replacement of three trees costs, two renames per root.
    build();
    Clock::time_point start = Clock::now();
    for (int root = 0; root < 3; ++root) {
      platform::MoveFileExW(destinations[root], destinations[root] + L".old", 0);
      platform::MoveFileExW(sources[root], destinations[root], 0);
    }
    renames.push_back(Seconds(start));
    start = Clock::now();
    walked = 0;
    for (const auto& destination : destinations) walked += Walk(destination);
    walk.push_back(Seconds(start));
    // The commit keeps the old ProgramData and deletes the other two.
    const SpanTimer plain;
    DeletePlainly(destinations[0] + L".old");
    DeletePlainly(destinations[2] + L".old");
    const Span deleted = plain.Stop();
    deletion.push_back(deleted.wall);
    deletion_processor.push_back(deleted.processor);
    deletion_unwaited.push_back(deleted.unwaited);
    for (const auto& destination : destinations) {
      vellmora::testing::RemoveTestTree(destination + L".old");
    }

    build();
    start = Clock::now();
    vellmora::EngineRoots roots(engine);
    std::string message;
    bool restart = false;
    if (!roots.Prepare(extraction, &message) || !roots.PreserveAll(&message, &restart) ||
        !roots.ActivateAll(&message, &restart)) {
      std::fprintf(stderr, "transaction failed: %s\n", message.c_str());
      return 1;
    }
    roots.ReportValidated();
    roots.MarkCommitted();
    transaction.push_back(Seconds(start));
    const SpanTimer committing;
    roots.Commit();  // deletes two of the three old trees
    const Span committed = committing.Stop();
    commit.push_back(committed.wall);
    commit_processor.push_back(committed.processor);
    commit_unwaited.push_back(committed.unwaited);
    std::printf("round %d: commit %.3f s (processor %.3f s, less the wait for a core %.3f s), "
                "plain deletion %.3f s (%.3f s, %.3f s)\n",
                round + 1, committed.wall, committed.processor, committed.unwaited, deleted.wall,
                deleted.processor, deleted.unwaited);
  }
  const double renames_s = Median(renames);
  const double walk_s = Median(walk);
  const double transaction_s = Median(transaction);
  const double commit_s = Median(commit);
  const double deletion_s = Median(deletion);
  std::printf("medians of %d rounds\n", rounds);
  std::printf("files per run: %d (%zu entries walked)\n", per_root * 3, walked);
  std::printf("plain renames (3 roots x 2):        %8.3f s\n", renames_s);
  std::printf("bare walk of the three trees:       %8.3f s\n", walk_s);
  std::printf("transaction up to the commit point: %8.3f s\n", transaction_s);
  std::printf("commit (two old trees deleted):     %8.3f s\n", commit_s);
  std::printf("transaction / (renames + one walk): %8.2f\n", transaction_s / (renames_s + walk_s));
  std::printf("plain deletion of the two old trees: %7.3f s\n", deletion_s);
  std::printf("transaction + commit / one walk:    %8.2f (goal: at most 2)\n",
              (transaction_s + commit_s) / walk_s);
  std::printf("commit / plain deletion:            %8.2f\n", commit_s / deletion_s);
  std::printf("transaction + commit / (one walk + plain deletion): %5.2f\n",
              (transaction_s + commit_s) / (walk_s + deletion_s));
  std::printf("transaction / renames:              %8.2f\n", transaction_s / renames_s);
#if VELLMORA_PLATFORM_SIM
  std::printf("commit / plain deletion, processor time: %.2f (%.3f s / %.3f s)\n",
              Median(commit_processor) / Median(deletion_processor), Median(commit_processor),
              Median(deletion_processor));
  std::printf("commit / plain deletion, less the wait for a core: %.2f (%.3f s / %.3f s)\n",
              Median(commit_unwaited) / Median(deletion_unwaited), Median(commit_unwaited),
              Median(deletion_unwaited));
#endif
  return 0;
}
