/*
 * Hashes a file's bytes by opening the entry itself with only readers shared, then streaming it
 * through one 1 MiB buffer into Sha256 until a read returns nothing, calling progress after each
 * block.
 */
#include "base/file_sha256.h"

#include <vector>

#include "platform/files.h"

namespace vellmora {
namespace {

constexpr std::uint32_t kBufferBytes = 1048576;

}  // namespace

platform::Win32Error Sha256OfFile(const platform::Path& path, Sha256Digest* digest,
                                  const DigestProgress& progress) {
  platform::UniqueHandle file;
  if (platform::Win32Error error =
          platform::CreateFileW(path, platform::kGenericRead, platform::kShareRead,
                                platform::kOpenExisting, platform::kFlagOpenReparsePoint, &file)) {
    return error;
  }
  std::uint64_t size = 0;
  // The size is read once and serves only progress; the loop stops at the end of the file, not at
  // this count.
  if (platform::Win32Error error = platform::GetFileSizeEx(file.Get(), &size)) return error;
  Sha256 hash;
  std::vector<char> buffer(kBufferBytes);
  std::uint64_t done = 0;
  for (;;) {
    std::uint32_t read = 0;
    if (platform::Win32Error error =
            platform::ReadFile(file.Get(), buffer.data(), kBufferBytes, &read)) {
      return error;
    }
    if (read == 0) break;
    hash.Update(buffer.data(), read);
    done += read;
    if (progress) progress(done, size);
  }
  *digest = hash.Finish();
  return platform::kErrorSuccess;
}

}  // namespace vellmora
