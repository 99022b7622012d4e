#include "engine/byte_pattern_set.h"

#include <algorithm>

namespace vellmora {

BytePatternSet::BytePatternSet(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    const std::string& pattern = patterns_[index];
    if (pattern.empty()) continue;
    const auto first = static_cast<std::uint8_t>(pattern[0]);
    by_first_byte_[first].push_back(static_cast<std::uint16_t>(index));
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
}

void BytePatternSet::FindAll(std::string_view bytes, std::size_t begin, std::size_t end,
                             std::vector<Match>* matches) const {
  end = std::min(end, bytes.size());
  if (begin >= end) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // All but the last position have a second byte: the common case runs without the bound check.
  for (std::size_t i = begin; i + 1 < end; ++i) {
    const unsigned key = data[i] | static_cast<unsigned>(data[i + 1]) << 8;
    if ((prefixes_[key >> 6] >> (key & 63) & 1) == 0) continue;
    ForEachAt(data + i, end - i, [&](std::size_t pattern, std::size_t) {
      matches->push_back({i, pattern});
    });
  }
  if (MayStartAt(data + end - 1, 1)) {
    ForEachAt(data + end - 1, 1, [&](std::size_t pattern, std::size_t) {
      matches->push_back({end - 1, pattern});
    });
  }
}

}  // namespace vellmora
