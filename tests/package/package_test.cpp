/*
 * Helpers of the package-test fixture: the child tool's startable path, a cursor over the engine's
 * visible log, the archive tool written from the engine's resources, and a lookup of one line.
 */
#include "package/package_test.h"

#include <algorithm>

#include "base/text.h"
#include "package/archive_tool.h"
#include "support/child_process.h"

namespace vellmora::testing {

std::wstring PackageTest::ChildToolPath() {
  return StartableOnMachine(VELLMORA_CHILD_TOOL_EXE, machine_, L"child-tool.exe");
}

std::vector<std::string> PackageTest::NewLogLines() {
  // Each call snapshots the whole log and returns only the lines past seen_lines_. The min covers
  // a log shorter than what was seen; that case yields an empty result.
  std::vector<std::string> lines = engine_.TakeSnapshot().log_lines;
  std::vector<std::string> fresh(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_lines_, lines.size())),
      lines.end());
  seen_lines_ = lines.size();
  return fresh;
}

std::wstring PackageTest::WriteArchiveTool() {
  platform::Path folder = machine_.In(L"tool");
  EXPECT_TRUE(MakeTestDirectories(folder));
  EXPECT_TRUE(WriteResourceToFile(engine_, kArchiveToolResource, folder + L"\\7z.exe"));
  EXPECT_TRUE(WriteResourceToFile(engine_, kArchiveLibraryResource, folder + L"\\7z.dll"));
  EXPECT_TRUE(WriteResourceToFile(engine_, kArchiveLicenceResource, folder + L"\\LICENSE-7ZIP.txt"));
  return folder + L"\\7z.exe";
}

bool PackageTest::Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace vellmora::testing
