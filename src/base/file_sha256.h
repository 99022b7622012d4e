#pragma once
// The SHA-256 of a file's bytes, streamed through one buffer, so that a package of gigabytes is
// never held in memory.

#include <cstdint>
#include <functional>

#include "base/sha256.h"
#include "platform/types.h"

namespace vellmora {

// Called after each block with the bytes read so far and the file's size.
using DigestProgress = std::function<void(std::uint64_t read, std::uint64_t size)>;

// Reads the file itself (a link is opened as the link, never followed) while nobody else may
// write it. kErrorSuccess with *digest set, or the Windows error of the call that failed.
platform::Win32Error Sha256OfFile(const platform::Path& path, Sha256Digest* digest,
                                  const DigestProgress& progress = {});

}  // namespace vellmora
