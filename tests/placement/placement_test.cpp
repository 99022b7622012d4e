/*
 * Helpers of the placement fixture. The constructor points the engine's install, data and
 * LocalAppData bases into the test sandbox and creates them, turning on the fake clock on the
 * simulator. WriteTree and ReadTree turn a manifest into a tree and back, using a trailing
 * backslash for an empty directory so a written tree reads back as the same manifest. LogText
 * renders the engine's log lines, and SleepingChildren starts copies of the child tool and ends
 * them when the set is destroyed.
 */
#include "placement/placement_test.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/path_helpers.h"
#include "base/text.h"
#include "placement/tree_operations.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "support/child_process.h"
#include "base/process_control.h"

namespace vellmora::testing {

// Ends every started process, waiting up to 5 s for each, so no copy keeps its image file locked
// after the test.
SleepingChildren::~SleepingChildren() {
  for (auto& process : started_) {
    platform::TerminateProcess(process.process.Get(), 0);
    platform::WaitForSingleObject(process.process.Get(), 5000);
  }
}

// Copies the built child tool byte for byte under the new name, so the process runs with that
// image path.
void SleepingChildren::WriteCopy(const platform::Path& path) {
  std::ifstream in(BuiltExecutable(VELLMORA_CHILD_TOOL_EXE), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  MakeTestDirectories(ParentPath(path));
  EXPECT_TRUE(WriteTestFile(path, bytes.str()));
}

std::size_t SleepingChildren::Start(const platform::Path& path) {
  WriteCopy(path);
  platform::ProcessInformation information;
  EXPECT_EQ(platform::CreateProcessW(QuoteArgument(path) + L" sleep 60000", false,
                                     platform::kCreateNoWindow, {}, &information),
            0u);
  started_.push_back(std::move(information));
  // Ending a process that is still being set up is a case of its own (and can wedge Wine): wait
  // until the snapshot shows it with its image path.
  const ProcessNames name = {LastComponent(path)};
  // Polls up to 500 times 10 ms, about 5 s, and then returns even if the process never showed up.
  for (int i = 0; i < 500 && !AnyNamedProcessUnder(ParentPath(path), name, 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The index is the position in started_, which later calls use.
  return started_.size() - 1;
}

bool SleepingChildren::Running(std::size_t index) const {
  // A zero-timeout wait that times out means the process has not ended.
  return platform::WaitForSingleObject(started_[index].process.Get(), 0) == platform::kWaitTimeout;
}

PlacementTest::PlacementTest() {
#if VELLMORA_PLATFORM_SIM
  sim::UseFakeClock(true);
#endif
  // The install base is D and the data base D\ProgramData, so the data directory is a sibling of
  // recovery and failed-install roots created beside it.
  engine_.paths.install_base = machine_.In(L"D");
  engine_.paths.data_base = machine_.In(L"D\\ProgramData");
  engine_.paths.local_app_data = machine_.In(L"C\\Users\\ana\\AppData\\Local");
  for (const platform::Path& path : {engine_.paths.install_base, engine_.paths.data_base,
                                     engine_.paths.local_app_data}) {
    MakeTestDirectories(path);
  }
}

PlacementTest::~PlacementTest() {
#if VELLMORA_PLATFORM_SIM
  sim::UseFakeClock(false);
#endif
}

void PlacementTest::WriteTree(const platform::Path& root, const TreeManifest& files) {
  MakeTestDirectories(root);
  for (const auto& [relative, content] : files) {
    const platform::Path path = JoinPath(root, relative);
    // A trailing backslash marks an empty directory: it is created without separators and gets no
    // file.
    if (!relative.empty() && relative.back() == L'\\') {
      MakeTestDirectories(WithoutTrailingSeparators(path));
      continue;
    }
    MakeTestDirectories(ParentPath(path));
    ASSERT_TRUE(WriteTestFile(path, content)) << ToUtf8(path);
  }
}

namespace {

void ReadBelow(const platform::Path& root, const std::wstring& prefix, TreeManifest* out) {
  std::vector<platform::DirectoryEntry> entries;
  // An unlistable or missing root adds nothing, so a missing tree reads as an empty manifest.
  if (platform::ListDirectory(root, &entries) != platform::kErrorSuccess) return;
  for (const auto& entry : entries) {
    const std::wstring relative = prefix + entry.name;
    const platform::Path path = JoinPath(root, entry.name);
    // Reparse points are checked before directories, so junctions are recorded and never followed.
    if ((entry.status.attributes & platform::kAttributeReparsePoint) != 0) {
      (*out)[relative] = "-> link";
    } else if ((entry.status.attributes & platform::kAttributeDirectory) != 0) {
      std::vector<platform::DirectoryEntry> inner;
      platform::ListDirectory(path, &inner);
      // Only empty directories get their own entry, matching WriteTree's marker, so round trips
      // compare equal.
      if (inner.empty()) (*out)[relative + L"\\"] = "";
      ReadBelow(path, relative + L"\\", out);
    } else {
      std::string content;
      ReadTestFile(path, &content);
      (*out)[relative] = content;
    }
  }
}

}  // namespace

TreeManifest ReadTreeAt(const platform::Path& root) {
  TreeManifest manifest;
  ReadBelow(root, L"", &manifest);
  return manifest;
}

TreeManifest PlacementTest::ReadTree(const platform::Path& root) { return ReadTreeAt(root); }

bool PlacementTest::Exists(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess;
}

std::string PlacementTest::LogText() {
  std::string text;
  // Each line ends with a newline, so an empty log gives an empty string and appended text can be
  // compared by suffix.
  for (const std::string& line : engine_.TakeSnapshot().log_lines) text += line + "\n";
  return text;
}

std::vector<std::wstring> PlacementTest::EntriesContaining(const platform::Path& directory,
                                                           const std::wstring& text) {
  std::vector<platform::DirectoryEntry> entries;
  // A failed listing leaves entries empty, giving no names.
  platform::ListDirectory(directory, &entries);
  std::vector<std::wstring> names;
  for (const auto& entry : entries) {
    if (entry.name.find(text) != std::wstring::npos) names.push_back(entry.name);
  }
  return names;
}

bool PlacementTest::MakeJunction(const platform::Path& link, const platform::Path& target) {
  return platform::CreateJunction(link, target) == platform::kErrorSuccess;
}

}  // namespace vellmora::testing
