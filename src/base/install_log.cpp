/*
 * Keeps the installation log as a singleton that resolves its location lazily under a mutex. It
 * tries its own Vellmora-Installer\Logs folders in ProgramData first, then the user's temporary
 * directory, and remembers the result in path_. Each Write stamps every text with the local time
 * and the process id and puts any pending notices from the folder preparation ahead of them. The
 * batch then goes out as one append and one flush. If the remembered place fails, the
 * temporary-directory file is tried and becomes the new location. If that fails too, each text
 * goes to the debugger output and the notices stay pending for a later line.
 */
#include "base/install_log.h"

#include <cstdio>
#include <vector>

#include "base/administrators_folder.h"
#include "base/folder_walk.h"
#include "base/path_helpers.h"
#include "base/system_helpers.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kLogFileName = L"Vellmora-Instalacao.txt";

// Empty bytes skip the write and only flush, so ResolveLocation's empty append just proves the
// file can be opened and flushed. A write that reports fewer bytes than the batch counts as
// failure.
bool AppendThroughHandle(platform::RawHandle file, const std::string& bytes) {
  std::uint32_t written = 0;
  if (!bytes.empty() &&
      (platform::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                           &written) != platform::kErrorSuccess ||
       written != bytes.size())) {
    return false;
  }
  // Flushing on every append keeps each written batch on disk even if the process dies right
  // after.
  return platform::FlushFileBuffers(file) == platform::kErrorSuccess;
}

// The log is opened append-only; a link planted at its place is opened itself, never followed.
bool AppendToFile(const platform::Path& path, const std::string& bytes) {
  if (path.empty()) return false;
  platform::UniqueHandle file;
  // kOpenAlways creates the file when it is missing, and kShareAll lets other installer processes
  // hold it open at the same time.
  if (platform::CreateFileW(path, platform::kFileAppendData, platform::kShareAll,
                            platform::kOpenAlways,
                            platform::kFlagOpenReparsePoint | platform::kAttributeNormal,
                            &file) != platform::kErrorSuccess) {
    return false;
  }
  return AppendThroughHandle(file.Get(), bytes);
}

// The same in the user's TEMP, which the user may change: the file is reached through the
// folder's handle (from the drive root, never through a link), and a file at the name that has a
// second name elsewhere (a hard link the user made to a file of their choosing) is not written.
bool AppendInUsersFolder(const platform::Path& path, const std::string& bytes) {
  if (path.empty()) return false;
  const platform::UniqueHandle folder = OpenDirectoryThroughParents(ParentPath(path), false);
  platform::UniqueHandle file;
  std::uint32_t links = 0;
  // Only the parent of path is used, and the file name is always kLogFileName. This matches what
  // FallbackLocation builds. The link count is read from the opened handle, so a file that also
  // has another name is refused even after opening.
  if (!folder.Valid() ||
      platform::CreateFileInDirectory(folder.Get(), kLogFileName, platform::kFileAppendData,
                                      platform::kShareAll, platform::kOpenAlways,
                                      platform::kAttributeNormal, &file) != platform::kErrorSuccess ||
      platform::GetLinkCountByHandle(file.Get(), &links) != platform::kErrorSuccess || links != 1) {
    return false;
  }
  return AppendThroughHandle(file.Get(), bytes);
}

// The folder, made anew when someone else made it first; the notice of a folder set aside is
// kept for the log's first line.
bool EnsureOwnFolder(const platform::Path& path, std::vector<std::string>* notices) {
  platform::Path set_aside;
  // ready comes from the preparation's result alone. The notice is queued even when the
  // preparation fails, so whichever location the log ends up in records it.
  const bool ready = PrepareAdministratorsFolder(path, &set_aside) == platform::kErrorSuccess;
  if (!set_aside.empty()) {
    notices->push_back("Recovery notice: " + ToUtf8(path) +
                       ", which someone else made before the installer (a link, or a folder no "
                       "administrator owns), was set aside as " + ToUtf8(set_aside) +
                       " without being entered, and made anew.");
  }
  return ready;
}

platform::Path FallbackLocation() {
  platform::Path temp = TemporaryDirectory();
  // kLogFileName is joined by plain concatenation; no separator is inserted here.
  return temp.empty() ? platform::Path() : temp + kLogFileName;
}

std::string LinePrefix() {
  platform::SystemTime now = platform::GetLocalTime();
  char prefix[96];
  int length = std::snprintf(prefix, sizeof prefix, "[%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%lu] ",
                             now.year, now.month, now.day, now.hour, now.minute, now.second,
                             now.milliseconds,
                             static_cast<unsigned long>(platform::GetCurrentProcessId()));
  // If the formatted length comes out as zero, the prefix is empty and Write drops the whole
  // batch, pending notices included.
  return std::string(prefix, FormattedLength(length, sizeof prefix));
}

}  // namespace

InstallLog& InstallLog::Instance() {
  // Never destroyed: threads may still log while the process exits.
  static InstallLog* log = new InstallLog();
  return *log;
}

// The installer folder is prepared before Logs, and a failure on the first stops the chain, so
// Logs is never touched under an unprepared parent. An empty result leaves path_ empty, and the
// next Write or CurrentPath tries again.
platform::Path InstallLog::ResolveLocation() {
  platform::Path program_data;
  if (platform::SHGetKnownFolderPath(platform::KnownFolder::kProgramData, false, &program_data) ==
          platform::kErrorSuccess &&
      !program_data.empty()) {
    platform::Path installer = JoinPath(program_data, L"Vellmora-Installer");
    platform::Path logs = JoinPath(installer, L"Logs");
    platform::Path file = JoinPath(logs, kLogFileName);
    if (EnsureOwnFolder(installer, &notices_) && EnsureOwnFolder(logs, &notices_) &&
        AppendToFile(file, {})) {
      return file;
    }
  }
  platform::Path fallback = FallbackLocation();
  if (AppendInUsersFolder(fallback, {})) return fallback;
  return {};
}

void InstallLog::Write(const std::string& text) { Write(std::vector<std::string>{text}); }

void InstallLog::Write(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  // Holding lock_ across resolution and the append keeps each batch contiguous in the file and in
  // call order between threads.
  if (path_.empty()) path_ = ResolveLocation();
  std::string prefix = LinePrefix();
  if (prefix.empty()) return;
  std::string line;
  for (const std::string& notice : notices_) line += prefix + notice + "\r\n";
  for (const std::string& text : texts) line += prefix + text + "\r\n";
  const platform::Path fallback = FallbackLocation();
  // The choice of append depends on whether the remembered path is the temporary-directory file,
  // compared through PathKey.
  const bool in_fallback = !fallback.empty() && PathKey(fallback) == PathKey(path_);
  if (in_fallback ? AppendInUsersFolder(path_, line) : AppendToFile(path_, line)) {
    notices_.clear();
    return;
  }
  // Notices are cleared only after a successful write. A batch lost to both places keeps them for
  // the next call.
  if (!fallback.empty() && !in_fallback && AppendInUsersFolder(fallback, line)) {
    path_ = fallback;
    notices_.clear();
    return;
  }
  // Only the texts reach the debugger output; pending notices are not sent there.
  for (const std::string& text : texts) {
    platform::OutputDebugStringA("Vellmora diagnostic log write failed: " + text + "\n");
  }
}

// May return an empty path when neither location could be written.
platform::Path InstallLog::CurrentPath() {
  std::lock_guard<std::mutex> guard(lock_);
  if (path_.empty()) path_ = ResolveLocation();
  return path_;
}

void InstallLog::ForgetLocation() {
  std::lock_guard<std::mutex> guard(lock_);
  path_.clear();
  notices_.clear();
}

void WriteDiagnostic(const std::string& text) { InstallLog::Instance().Write(text); }

void WriteDiagnostics(const std::vector<std::string>& texts) { InstallLog::Instance().Write(texts); }

}  // namespace vellmora
