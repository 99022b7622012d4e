#pragma once
// Where a rewrite made of passes over a buffer can change anything. Each pass replaces byte
// strings; a pass can only find a string that stood in the original bytes or one that reaches into
// bytes an earlier pass wrote. So when one scan of the original bytes has found every place where
// any of the strings stands, the passes need to run only on short windows around those places,
// and the bytes between the windows are known to stay as they are: what each pass finds there is
// exactly what it would have found over the whole buffer.

#include <cstddef>
#include <vector>

namespace vellmora {

struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The windows inside [begin, end), in order and apart, that hold every span widened by margin on
// both sides. For `passes` passes of strings of at most `longest` bytes, a margin of
// RewriteMargin(passes, longest) keeps each window's outcome that of the whole range.
std::vector<ByteRange> RewriteWindows(std::vector<ByteRange> spans, std::size_t margin,
                                      std::size_t begin, std::size_t end);

// Every pass can reach at most one string's length past what earlier passes touched, and the
// window's own edge must stay one more length away.
constexpr std::size_t RewriteMargin(std::size_t passes, std::size_t longest) {
  return (passes + 1) * longest;
}

}  // namespace vellmora
