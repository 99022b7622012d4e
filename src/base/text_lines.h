#pragma once
// The lines of a text of tens of MiB, such as an archive tool's listing, walked in place: each line
// without its '\n' (a last line without one included; no line after a final '\n'), in order.
// The line ends are found 64 bytes at a time as a mask of their positions, which on texts of
// short lines costs a fraction of a search per line.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellmora {

namespace text_lines_internal {

#if defined(__SSE2__)
// Bit k set where block[k] is '\n', for 64 readable bytes.
inline std::uint64_t NewlineMask(const char* block) {
  const __m128i newline = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    mask |= std::uint64_t{bits} << (16 * part);
  }
  return mask;
}
#endif

}  // namespace text_lines_internal

// visit(std::string_view line) returns false to stop the walk; ForEachLine then returns false.
template <typename Visit>
bool ForEachLine(std::string_view text, Visit visit) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  for (; size - at >= 64; at += 64) {
    for (std::uint64_t mask = text_lines_internal::NewlineMask(data + at); mask != 0;
         mask &= mask - 1) {
      const std::size_t end = at + static_cast<std::size_t>(std::countr_zero(mask));
      if (!visit(std::string_view(data + start, end - start))) return false;
      start = end + 1;
    }
  }
#endif
  while (at < size) {
    const void* newline = std::memchr(data + at, '\n', size - at);
    if (newline == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(newline) - data);
    if (!visit(std::string_view(data + start, end - start))) return false;
    start = at = end + 1;
  }
  return start >= size || visit(std::string_view(data + start, size - start));
}

}  // namespace vellmora
