#pragma once
// A fixed set of byte strings looked for in one pass over a buffer, at a few bytes per step. The
// search looks at the buffer two bytes at a time, `shortest - 1` bytes apart (the Wu-Manber shift
// over two-byte blocks): a block that occurs in no string's first `shortest` bytes lets it jump a
// whole string's length at once, so that a file of hundreds of MiB costs less than reading it,
// however many strings there are.

#include <array>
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
    if (shortest_ == 0 || end < begin || end - begin < shortest_) return;
    if (shortest_ == 1) {
      for (std::size_t i = begin; i < end; ++i) {
        if (MayStartAt(data + i, end - i)) candidate(i);
      }
      return;
    }
    const std::size_t block_offset = shortest_ - 2;  // of the window's last block
    for (std::size_t block = begin + block_offset; block + 1 < end;) {
      const std::uint8_t shift = shift_[data[block] | data[block + 1] << 8];
      if (shift != 0) {
        block += shift;
        continue;
      }
      const std::size_t i = block - block_offset;
      if (MayStartAt(data + i, end - i)) candidate(i);
      ++block;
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
  // How far the window may move when its last two bytes are the index; 0: a string may end here.
  std::unique_ptr<std::uint8_t[]> shift_;
  std::array<std::vector<std::uint16_t>, 256> by_first_byte_;
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace vellmora
