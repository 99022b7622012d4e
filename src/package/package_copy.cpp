// A package from a package-source folder: read once, through a handle to the plain file itself,
// into the private staging directory. Everything after this reads only the copy.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/installer_engine.h"
#include "base/progress_report.h"
#include "base/text.h"
#include "package/package_source.h"
#include "package/partial_file.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// The copy moves data in 1 MiB reads; kMiB is used only to round the final size for the log.
constexpr std::uint32_t kCopyBufferBytes = 1048576;
constexpr std::uint64_t kMiB = 1048576;

std::string Number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// Fills *failure rather than logging, so callers choose where the text goes. size may be null when
// only the check is wanted, and it is set only on success.
bool InspectPackageFile(const Path& source, std::uint64_t* size, std::string* failure) {
  platform::FileStatus status;
  if (platform::Win32Error error = platform::GetFileStatus(source, &status)) {
    *failure = "The package file " + ToUtf8(source) + " cannot be read (Windows error " +
               Number(error) + ").";
    return false;
  }
  if (status.attributes & (platform::kAttributeReparsePoint | platform::kAttributeDirectory)) {
    *failure = "The package file " + ToUtf8(source) + " is not a plain file.";
    return false;
  }
  if (size != nullptr) *size = status.size;
  return true;
}

bool CopyPackageFile(InstallerEngine& engine, const Path& source, const Path& target,
                     float band_start, float band_end, const std::string& label) {
  ReportLog(engine, "[*] Copying " + label + " from " + ToUtf8(source) + " to " + ToUtf8(target) +
                        "...");
  // Directories and reparse points are refused here, before any handle is opened.
  if (std::string failure; !InspectPackageFile(source, nullptr, &failure)) {
    ReportLog(engine, failure);
    return false;
  }
  // Opened as the entry itself: a link swapped in after the check reads as nothing.
  platform::UniqueHandle input;
  if (platform::Win32Error error = platform::CreateFileW(
          source, platform::kGenericRead, platform::kShareRead, platform::kOpenExisting,
          platform::kFlagOpenReparsePoint, &input)) {
    ReportLog(engine, "The package file " + ToUtf8(source) + " cannot be opened (Windows error " +
                          Number(error) + ").");
    return false;
  }
  // The size comes from the open handle, the same file that is read; if it cannot be read it stays
  // 0.
  std::uint64_t size = 0;
  platform::GetFileSizeEx(input.Get(), &size);

  PartialFile file(engine, target);
  if (platform::Win32Error error = file.Create()) {
    ReportLog(engine, "Could not create the package copy " + ToUtf8(target) + " (Windows error " +
                          Number(error) + ").");
    return false;
  }
  std::vector<char> buffer(kCopyBufferBytes);
  std::uint64_t copied = 0;
  for (;;) {
    std::uint32_t read = 0;
    if (platform::Win32Error error =
            platform::ReadFile(input.Get(), buffer.data(), kCopyBufferBytes, &read)) {
      ReportLog(engine, "Reading " + ToUtf8(source) + " failed after " + Number(copied) +
                            " bytes (Windows error " + Number(error) + ").");
      return false;
    }
    // A read of 0 bytes with no error marks the end of the file.
    if (read == 0) break;
    if (platform::Win32Error error = file.Write(buffer.data(), read)) {
      ReportLog(engine, "Failed to write " + ToUtf8(target) + " after " + Number(copied) +
                            " bytes (Windows error " + Number(error) + ").");
      return false;
    }
    copied += read;
    // Without a known size no fraction can be formed, and the division below would be by zero.
    if (size == 0) continue;
    // std::min keeps a file that grew during the copy from going past band_end. Example: band 0.2
    // to 0.6 with half copied sets 0.4.
    double fraction = std::min(1.0, static_cast<double>(copied) / static_cast<double>(size));
    engine.SetProgress(band_start + (band_end - band_start) * static_cast<float>(fraction));
  }
  const bool flushed = file.Close();
  // Close reports whether the data was flushed. An empty package is refused, and so is one whose
  // byte count differs from the size read at open.
  if (!flushed || copied == 0 || copied != size) {
    ReportLog(engine, "The package copy was incomplete: copied_bytes=" + Number(copied) +
                          ", file_bytes=" + Number(size) + ", flushed=" +
                          (flushed ? "yes" : "no") + ".");
    return false;
  }
  // Keep is reached only after every check above has passed.
  file.Keep();
  engine.SetProgress(band_end);
  // The size is rounded up: 1 byte logs 1 MiB, and 1048577 bytes log 2.
  ReportLog(engine, "[+] " + label + " copied (" + Number((copied + kMiB - 1) / kMiB) + " MiB).");
  return true;
}

}  // namespace vellmora
