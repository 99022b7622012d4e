#include "base/rewrite_windows.h"

#include <algorithm>

namespace vellmora {

std::vector<ByteRange> RewriteWindows(std::vector<ByteRange> spans, std::size_t margin,
                                      std::size_t begin, std::size_t end) {
  std::sort(spans.begin(), spans.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::vector<ByteRange> windows;
  for (const ByteRange& span : spans) {
    const std::size_t from = span.begin > begin + margin ? span.begin - margin : begin;
    const std::size_t to = end - std::min(end, span.end) > margin ? span.end + margin : end;
    // Windows that touch or overlap become one, so that no pass sees a window's cut-off edge.
    if (!windows.empty() && from <= windows.back().end) {
      windows.back().end = std::max(windows.back().end, to);
    } else {
      windows.push_back({from, to});
    }
  }
  return windows;
}

}  // namespace vellmora
