#pragma once
// How many bytes a tree holds, for the lines that tell the user what a kept copy weighs. The
// walk is the removal's: the top is opened without following a link, every folder below through
// its parent's handle, so that a link anywhere in the tree counts as itself (nothing) and what it
// points at is never entered or counted.

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace vellmora {

// The sum of the sizes of the files of the tree at path (a file alone: its size). kErrorSuccess,
// or the first error met; *bytes then holds what was counted before it.
platform::Win32Error TreeSizeThroughHandles(const platform::Path& path, std::uint64_t* bytes);

// "<n> bytes" below one KiB, else "<x.y> KiB|MiB|GiB|TiB, <n> bytes".
std::string DescribeByteCount(std::uint64_t bytes);

}  // namespace vellmora
