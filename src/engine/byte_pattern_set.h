#pragma once
// A fixed set of byte strings looked for in one pass over a buffer. A bitmap of the two-byte
// prefixes the strings begin with lets the search step over every other position with a single
// lookup, so that a file of hundreds of MiB costs about one pass of reading it, however many
// strings there are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

  // For scans of their own that look for these strings among other things: whether a string may
  // begin at `at` (with `remaining` bytes from there to the end), then each one that does.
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
  std::array<std::vector<std::uint16_t>, 256> by_first_byte_;
  std::size_t longest_ = 0;
};

}  // namespace vellmora
