/*
 * Implements PartialFile's life cycle. Create removes whatever stands at the target and then
 * creates the file exclusively for writing, with readers allowed. Write turns a short write into a
 * disk-full error. The destructor closes the handle and deletes the file unless Keep was called or
 * Create never succeeded.
 */
#include "package/partial_file.h"

#include "base/progress_report.h"
#include "base/text.h"
#include "platform/files.h"

namespace vellmora {

PartialFile::~PartialFile() {
  Close();
  // A file this object never created is not its to delete.
  if (kept_ || !created_) return;
  platform::Win32Error error = platform::DeleteFileW(target_);
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
    ReportLog(engine_, "Warning: Could not remove the partial download " + ToUtf8(target_) +
                           " (Windows error " + std::to_string(error) + ").");
  }
}

platform::Win32Error PartialFile::Create() {
  // The result is ignored: if something still stands there, the create-new call fails instead.
  platform::DeleteFileW(target_);
  platform::Win32Error error =
      platform::CreateFileW(target_, platform::kGenericWrite, platform::kShareRead,
                            platform::kCreateNew, platform::kAttributeNormal, &file_);
  created_ = error == platform::kErrorSuccess;
  return error;
}

platform::Win32Error PartialFile::Write(const char* data, std::uint32_t size) {
  std::uint32_t written = 0;
  platform::Win32Error error = platform::WriteFile(file_.Get(), data, size, &written);
  if (error == platform::kErrorSuccess && written != size) error = platform::kErrorDiskFull;
  return error;
}

bool PartialFile::Close() {
  if (!file_.Valid()) return true;
  return platform::CloseHandle(file_.Release()) == platform::kErrorSuccess;
}

}  // namespace vellmora
