/*
 * CopyFileVerified leaves the copying and retrying to CopyFileWithAttempts and gives it same_size
 * as the test each attempt must pass. It then turns a failure into a single message, which goes
 * both to the caller's error string and to the log.
 */
#include "instance/verified_copy.h"

#include "base/file_helpers.h"
#include "base/progress_report.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "platform/files.h"

namespace vellmora {
namespace {

// ERROR_WRITE_FAULT: what a copy that left a file of the wrong size amounts to.
constexpr platform::Win32Error kSizeMismatchError = platform::kErrorWriteFault;
// A path with either attribute is not measured, so same_size is false for it even when its size
// would match.
constexpr std::uint32_t kNotAFile =
    platform::kAttributeDirectory | platform::kAttributeReparsePoint;

bool SizeOf(const platform::Path& path, std::uint64_t* size) {
  platform::FileStatus status;
  if (platform::GetFileStatus(path, &status) != platform::kErrorSuccess) return false;
  if ((status.attributes & kNotAFile) != 0) return false;
  *size = status.size;
  return true;
}

}  // namespace

bool CopyFileVerified(InstallerEngine& engine, std::string* error, const platform::Path& source,
                      const platform::Path& destination, const std::string& label) {
  // Sizes are read again on each call, so each attempt is judged on the files as they are at that
  // moment. A status that cannot be read on either side counts as a mismatch.
  const auto same_size = [&] {
    std::uint64_t source_size = 0;
    std::uint64_t destination_size = 0;
    return SizeOf(source, &source_size) && SizeOf(destination, &destination_size) &&
           source_size == destination_size;
  };
  platform::Win32Error copy_error = platform::kErrorSuccess;
  if (CopyFileWithAttempts(source, destination, same_size, &copy_error)) return true;
  // A success code after a failed copy means only the size check failed, so it is reported with
  // the write-fault code. A copy_error of 32 instead gives "32: " followed by SystemErrorText(32).
  const std::string detail =
      copy_error == platform::kErrorSuccess
          ? std::to_string(kSizeMismatchError) + ": the copied file failed size validation"
          : std::to_string(copy_error) + ": " + SystemErrorText(copy_error);
  *error = label + " (Windows error " + detail + ").";
  ReportLog(engine, "Pie64 materialization failed: " + *error + " Source: " + ToUtf8(source) +
                        ". Destination: " + ToUtf8(destination) + ".");
  return false;
}

}  // namespace vellmora
