#include "engine/byte_pattern_set.h"

#include <algorithm>
#include <limits>

namespace vellmora {

BytePatternSet::BytePatternSet(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), shift_(new std::uint8_t[65536]) {
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    const std::string& pattern = patterns_[index];
    if (pattern.empty()) continue;
    const auto first = static_cast<std::uint8_t>(pattern[0]);
    by_first_byte_[first].push_back(static_cast<std::uint16_t>(index));
    shortest_ = shortest_ == 0 ? pattern.size() : std::min(shortest_, pattern.size());
    longest_ = std::max(longest_, pattern.size());
    if (pattern.size() == 1) {
      // A one-byte string begins wherever its byte stands, whatever follows.
      for (unsigned second = 0; second < 256; ++second) {
        const unsigned key = first | second << 8;
        prefixes_[key >> 6] |= std::uint64_t{1} << (key & 63);
      }
      continue;
    }
    const unsigned key = first | static_cast<std::uint8_t>(pattern[1]) << 8;
    prefixes_[key >> 6] |= std::uint64_t{1} << (key & 63);
  }
  // Over the first `shortest` bytes of each string: a block that ends k bytes before that prefix
  // ends lets the window move k bytes; a block in none of them, the whole window less one byte.
  const std::size_t window = std::min<std::size_t>(shortest_, std::numeric_limits<std::uint8_t>::max());
  const auto whole = static_cast<std::uint8_t>(window > 1 ? window - 1 : 1);
  std::fill(shift_.get(), shift_.get() + 65536, whole);
  if (shortest_ < 2) return;
  shortest_ = window;
  for (const std::string& pattern : patterns_) {
    if (pattern.empty()) continue;
    for (std::size_t j = 0; j + 1 < window; ++j) {
      const unsigned key = static_cast<std::uint8_t>(pattern[j]) |
                           static_cast<std::uint8_t>(pattern[j + 1]) << 8;
      shift_[key] = std::min(shift_[key], static_cast<std::uint8_t>(window - 2 - j));
    }
  }
}

void BytePatternSet::FindAll(std::string_view bytes, std::size_t begin, std::size_t end,
                             std::vector<Match>* matches) const {
  end = std::min(end, bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  ForEachCandidate(data, begin, end, [&](std::size_t i) {
    ForEachAt(data + i, end - i, [&](std::size_t pattern, std::size_t) {
      matches->push_back({i, pattern});
    });
  });
}

}  // namespace vellmora
