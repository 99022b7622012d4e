/*
 * Keeps the machine-wide registry record of recovery copies: a '|'-separated list plus two single
 * values that each name the newest copy of their kind. RecordRecoveryCopy merges a new copy into
 * the list and sets its single value. KeptRecoveryCopies drops every name that is certainly free,
 * from the list and from the single values, and rewrites the list. NameKeptRecoveryCopies logs
 * each kept copy with its size, and EarlierDataSentence turns the kept copies into a closing
 * sentence for the user.
 */
#include "placement/recovery_copies.h"

#include <cstdint>

#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/progress_report.h"
#include "base/registry_access.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "base/tree_size.h"
#include "platform/files.h"

namespace vellmora {
namespace {

constexpr wchar_t kSeparator = L'|';
// These are read after the list, so a copy named only in a single value joins the list at its next
// write.
constexpr const wchar_t* kNewestValues[] = {kPreviousDataDirectoryValue, kPreviousPie64Value};

std::wstring ReadProductString(const wchar_t* name) {
  std::wstring value;
  ReadRegistryString(RegistryRoot::kLocalMachine, kProductKey, name, &value);
  return value;
}

void AddOnce(std::vector<Path>* paths, const Path& path) {
  if (path.empty()) return;
  for (const Path& known : *paths) {
    // Compared by PathKey, so two spellings of one path count once.
    if (PathKey(known) == PathKey(path)) return;
  }
  paths->push_back(path);
}

// The list, then what only the single values name (a record of an earlier version).
std::vector<Path> RecordedCopies() {
  std::vector<Path> copies;
  const std::wstring list = ReadProductString(kRecoveryCopiesValue);
  std::size_t start = 0;
  // The "<=" also takes the last piece: "A|B" gives "A" then "B". An empty value or a trailing
  // separator gives an empty piece, which AddOnce drops.
  while (start <= list.size()) {
    std::size_t end = list.find(kSeparator, start);
    if (end == std::wstring::npos) end = list.size();
    AddOnce(&copies, list.substr(start, end - start));
    start = end + 1;
  }
  for (const wchar_t* name : kNewestValues) AddOnce(&copies, ReadProductString(name));
  return copies;
}

bool WriteList(const std::vector<Path>& copies) {
  if (copies.empty()) {
    // An empty list deletes the value, unless it is already empty or absent, so nothing is written
    // needlessly.
    if (ReadProductString(kRecoveryCopiesValue).empty()) return true;
    return DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kRecoveryCopiesValue);
  }
  std::wstring list;
  for (const Path& copy : copies) {
    if (!list.empty()) list += kSeparator;
    list += copy;
  }
  if (list == ReadProductString(kRecoveryCopiesValue)) return true;
  return WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, kRecoveryCopiesValue, list);
}

// Only a name that is certainly free is a copy that is gone: one whose status cannot be read for
// another reason may still hold the user's data.
bool Gone(const Path& path) {
  platform::FileStatus status;
  const platform::Win32Error error = platform::GetFileStatus(path, &status);
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

std::string Weight(const Path& copy) {
  std::uint64_t bytes = 0;
  const platform::Win32Error error = TreeSizeThroughHandles(copy, &bytes);
  if (error != platform::kErrorSuccess) {
    return "its size could not be read: Windows error " + SignedErrorCode(error);
  }
  return DescribeByteCount(bytes);
}

}  // namespace

bool RecordRecoveryCopy(const wchar_t* newest_value, const Path& copy) {
  std::vector<Path> copies = RecordedCopies();
  AddOnce(&copies, copy);
  // The list is written first and on its own, so the single value is still written when the list
  // write fails. The result is true only when both writes succeed.
  const bool listed = WriteList(copies);
  return WriteRegistryString(RegistryRoot::kLocalMachine, kProductKey, newest_value, copy) &&
         listed;
}

std::vector<Path> KeptRecoveryCopies() {
  std::vector<Path> kept;
  for (const Path& copy : RecordedCopies()) {
    if (!Gone(copy)) kept.push_back(copy);
  }
  for (const wchar_t* name : kNewestValues) {
    const std::wstring newest = ReadProductString(name);
    if (!newest.empty() && Gone(newest)) {
      // A single value is deleted only when its copy is certainly gone. One whose copy remains is
      // already in the kept list written below.
      DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, name);
    }
  }
  WriteList(kept);
  return kept;
}

std::vector<Path> NameKeptRecoveryCopies(InstallerEngine& engine) {
  const std::vector<Path> kept = KeptRecoveryCopies();
  for (const Path& copy : kept) {
    ReportLog(engine, "Recovery notice: earlier Vellmora data is kept at " + ToUtf8(copy) + " (" +
                          Weight(copy) + ").");
  }
  return kept;
}

std::string EarlierDataSentence(const std::vector<Path>& copies) {
  if (copies.empty()) return {};
  std::string names;
  // For the copies A and B this gives " Earlier Vellmora data stays at A, B."
  for (const Path& copy : copies) names += (names.empty() ? "" : ", ") + ToUtf8(copy);
  return " Earlier Vellmora data stays at " + names + ".";
}

}  // namespace vellmora
