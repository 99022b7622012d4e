/*
 * Builds lookup tables from the pattern list once, and FindAll then uses them. ForEachCandidate
 * samples two-byte blocks and keeps only the start positions that a prefix bitmap allows.
 * ForEachAt then compares in full the patterns that begin with the byte at each surviving
 * position.
 */
#include "base/byte_pattern_set.h"

#include <algorithm>

namespace vellmora {

// The empty parentheses zero the 65536 offset masks, one for every possible two-byte block.
BytePatternSet::BytePatternSet(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), offsets_(new std::uint32_t[65536]()) {
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    const std::string& pattern = patterns_[index];
    if (pattern.empty()) continue;
    const auto first = static_cast<std::uint8_t>(pattern[0]);
    // Pattern indices are grouped by first byte, so ForEachAt only compares the patterns that can
    // match there.
    by_first_byte_[first].push_back(static_cast<std::uint16_t>(index));
    // A shortest_ of 0 means no non-empty pattern has been seen yet.
    shortest_ = shortest_ == 0 ? pattern.size() : std::min(shortest_, pattern.size());
    longest_ = std::max(longest_, pattern.size());
    if (pattern.size() == 1) {
      // A one-byte string begins wherever its byte stands, whatever follows.
      for (unsigned second = 0; second < 256; ++second) {
        // The key is the little-endian pair of bytes. For example, 0x41 followed by 0x42 gives
        // 0x4241, which is word 265, bit 1.
        const unsigned key = first | second << 8;
        prefixes_[key >> 6] |= std::uint64_t{1} << (key & 63);
      }
      continue;
    }
    const unsigned key = first | static_cast<std::uint8_t>(pattern[1]) << 8;
    prefixes_[key >> 6] |= std::uint64_t{1} << (key & 63);
  }
  // Offsets are bits of 32: a window of up to 33 bytes, which samples every 32nd block.
  window_ = std::min<std::size_t>(shortest_, 33);
  // A window of 1 means a one-byte pattern exists; ForEachCandidate then tests every position and
  // needs no block tables.
  if (window_ < 2) return;
  for (const std::string& pattern : patterns_) {
    if (pattern.empty()) continue;
    // Offsets run from 0 to window_ minus 2, so each block recorded lies wholly inside the window.
    for (std::size_t offset = 0; offset + 1 < window_; ++offset) {
      const unsigned block = static_cast<std::uint8_t>(pattern[offset]) |
                             static_cast<unsigned>(static_cast<std::uint8_t>(pattern[offset + 1])) << 8;
      blocks_[block >> 6] |= std::uint64_t{1} << (block & 63);
      offsets_[block] |= std::uint32_t{1} << offset;
    }
  }
}

void BytePatternSet::FindAll(std::string_view bytes, std::size_t begin, std::size_t end,
                             std::vector<Match>* matches) const {
  // The end is clamped to the buffer, so a caller's end past it is harmless.
  end = std::min(end, bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  ForEachCandidate(data, begin, end, [&](std::size_t i) {
    // The matched length that ForEachAt reports is not needed here; the pattern index identifies
    // it.
    ForEachAt(data + i, end - i, [&](std::size_t pattern, std::size_t) {
      matches->push_back({i, pattern});
    });
  });
}

}  // namespace vellmora
