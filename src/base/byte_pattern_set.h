#pragma once
// A fixed set of byte strings looked for in one pass over a buffer, at a fraction of a processor
// cycle per byte. Every string's first `shortest` bytes hold a two-byte block at one of the
// positions `shortest - 1` apart, so the search reads only those blocks; a block that stands in no
// string's beginning (nearly all of them) costs one lookup in a bitmap, and the lookups do not wait
// on each other. A file of hundreds of MiB costs less than reading it, however many strings there
// are.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellmora {

class BytePatternSet {
 public:
  // Empty strings are never found.
  explicit BytePatternSet(std::vector<std::string> patterns);

  struct Match {
    std::size_t offset = 0;
    std::size_t pattern = 0;  // index into the constructor's list
  };
  // Appends every occurrence of every string inside [begin, end) of bytes, overlapping ones
  // included, in order of offset (and of the list at one offset).
  void FindAll(std::string_view bytes, std::size_t begin, std::size_t end,
               std::vector<Match>* matches) const;

  // Calls candidate(i) for each i in [begin, end) where one of the strings may begin and fit
  // before end, in increasing order; every place where one does begin is among them. For scans
  // that check more than the strings themselves at those places.
  template <typename Candidate>
  void ForEachCandidate(const std::uint8_t* data, std::size_t begin, std::size_t end,
                        Candidate candidate) const {
    if (window_ == 0 || end < begin || end - begin < window_) return;
    if (window_ == 1) {
      for (std::size_t i = begin; i < end; ++i) {
        if (MayStartAt(data + i, end - i)) candidate(i);
      }
      return;
    }
    const std::size_t stride = window_ - 1;
    const std::size_t last_start = end - window_;
    for (std::size_t sample = begin; sample + 1 < end; sample += stride) {
      const unsigned block = data[sample] | static_cast<unsigned>(data[sample + 1]) << 8;
      if ((blocks_[block >> 6] >> (block & 63) & 1) == 0) continue;
      // The block stands at these offsets of a string's beginning: from the farthest start on,
      // so that the starts come in increasing order.
      for (std::uint32_t offsets = offsets_[block]; offsets != 0;) {
        const unsigned offset = 31u - static_cast<unsigned>(std::countl_zero(offsets));
        offsets &= ~(std::uint32_t{1} << offset);
        if (sample < begin + offset) continue;
        const std::size_t i = sample - offset;
        if (i <= last_start && MayStartAt(data + i, end - i)) candidate(i);
      }
    }
  }

  // Whether a string may begin at `at` (with `remaining` bytes from there to the end), then each
  // one that does.
  bool MayStartAt(const std::uint8_t* at, std::size_t remaining) const {
    const unsigned second = remaining > 1 ? at[1] : 0;
    const unsigned key = at[0] | second << 8;
    return (prefixes_[key >> 6] >> (key & 63) & 1) != 0;
  }
  template <typename Found>
  void ForEachAt(const std::uint8_t* at, std::size_t remaining, Found found) const {
    for (const std::uint16_t index : by_first_byte_[at[0]]) {
      const std::string& pattern = patterns_[index];
      if (pattern.size() <= remaining && std::memcmp(at, pattern.data(), pattern.size()) == 0) {
        found(static_cast<std::size_t>(index), pattern.size());
      }
    }
  }

  const std::string& pattern(std::size_t index) const { return patterns_[index]; }
  const std::vector<std::string>& patterns() const { return patterns_; }
  std::size_t longest() const { return longest_; }

 private:
  std::vector<std::string> patterns_;
  std::array<std::uint64_t, 1024> prefixes_{};
  // The two-byte blocks that stand in the first `window_` bytes of a string, and for each, the
  // offsets there as bits.
  std::array<std::uint64_t, 1024> blocks_{};
  std::unique_ptr<std::uint32_t[]> offsets_;
  std::size_t window_ = 0;
  std::array<std::vector<std::uint16_t>, 256> by_first_byte_;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace vellmora
