// The package downloader: one HTTPS GET streamed through one 1 MiB buffer into the target file.
// No resume, no retry, no checksum: a failed or short download fails the step, and the package's
// contents are judged afterwards by the listing and manifest checks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "package/http_request.h"
#include "package/partial_file.h"
#include "platform/files.h"

namespace vellmora {
namespace {

using platform::Win32Error;

constexpr std::uint32_t kReadBufferBytes = 1048576;
constexpr std::uint64_t kMiB = 1048576;

// The C runtime's errno for a Windows error, as its own file functions map them.
int CRuntimeErrorOf(Win32Error error) {
  switch (error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
    case platform::kErrorInvalidName: return 2;  // ENOENT
    case platform::kErrorInvalidHandle: return 9;  // EBADF
    case platform::kErrorAccessDenied:
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation:
    case platform::kErrorDirectory: return 13;  // EACCES
    case platform::kErrorFileExists:
    case platform::kErrorAlreadyExists: return 17;  // EEXIST
    case platform::kErrorDiskFull: return 28;  // ENOSPC
    default: return 22;  // EINVAL
  }
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Creates folder and every missing parent; the first error, or success when it all exists.
Win32Error CreateDirectoryChain(const Path& folder) {
  std::vector<Path> missing;
  for (Path current = folder;; current = ParentPath(current)) {
    std::uint32_t attributes = platform::GetFileAttributesW(current);
    if (attributes != platform::kInvalidFileAttributes) break;
    missing.push_back(current);
    if (ParentPath(current) == current) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    Win32Error error = platform::CreateDirectoryW(*it);
    if (error != platform::kErrorSuccess && error != platform::kErrorAlreadyExists) return error;
  }
  return platform::kErrorSuccess;
}

}  // namespace

bool InstallerEngine::DownloadFile(const std::wstring& url, const std::wstring& target,
                                   float band_start, float band_end, const std::string& label) {
  ReportLog(*this, "[*] Downloading " + label + " to " + ToUtf8(target) + "...");

  HttpResponse response;
  if (!OpenHttpResponse(url, L"GET", &response,
                        [this](const std::string& line) { ReportLog(*this, line); })) {
    return false;
  }
  const std::uint64_t reported = response.reported_bytes;
  ReportLog(*this, "HTTP 200; reported_bytes=" + (reported > 0 ? Number(reported) : "unknown") + ".");

  const Path folder = ParentPath(target);
  if (Win32Error error = CreateDirectoryChain(folder)) {
    ReportLog(*this, "Could not create download directory " + ToUtf8(folder) + " (Windows error " +
                         Number(error) + ").");
    return false;
  }
  PartialFile file(*this, target);
  if (Win32Error error = file.Create()) {
    ReportLog(*this, "Could not create temporary download file " + ToUtf8(target) +
                         " (C runtime error " + Number(CRuntimeErrorOf(error)) + ").");
    return false;
  }

  std::vector<char> buffer(kReadBufferBytes);
  std::uint64_t received = 0;
  int next_mark = 25;
  for (;;) {
    std::uint32_t read = 0;
    if (Win32Error error = platform::WinHttpReadData(response.request.Get(), buffer.data(),
                                                     kReadBufferBytes, &read)) {
      ReportLog(*this, "The download from " + response.host + " broke off after " +
                           Number(received) + " bytes" + HttpErrorCause(error));
      return false;
    }
    if (read == 0) break;
    if (Win32Error error = file.Write(buffer.data(), read)) {
      ReportLog(*this, "Failed to write " + ToUtf8(target) + " after " + Number(received) +
                           " bytes (C runtime error " + Number(CRuntimeErrorOf(error)) + ").");
      return false;
    }
    received += read;
    if (reported == 0) continue;
    // A body longer than announced must not push the bar into the next caller's band.
    double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(reported));
    SetProgress(band_start + (band_end - band_start) * static_cast<float>(fraction));
    std::uint64_t percent = received * 100 / reported;
    for (; next_mark <= 75 && percent >= static_cast<std::uint64_t>(next_mark); next_mark += 25) {
      ReportLog(*this, "[*] " + label + " download: " + Number(next_mark) + "%.");
    }
  }

  response.request.Reset();
  response.connection.Reset();
  response.session.Reset();
  const bool flushed = file.Close();
  if (flushed && received > 0 && (reported == 0 || received == reported)) {
    file.Keep();
    SetProgress(band_end);
    ReportLog(*this, "[+] " + label + " downloaded (" + Number((received + kMiB - 1) / kMiB) +
                         " MiB).");
    return true;
  }
  ReportLog(*this, "The package download was incomplete: received_bytes=" + Number(received) +
                       ", reported_bytes=" + Number(reported) + ", flushed=" +
                       (flushed ? "yes" : "no") + ".");
  return false;
}

}  // namespace vellmora
