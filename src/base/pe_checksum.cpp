/*
 * Recomputes a PE image's checksum in place. It checks the DOS header, the signature and the size,
 * passes the buffer to the image help routine and writes the computed value little-endian into the
 * optional header's CheckSum field.
 */
#include "base/pe_checksum.h"

#include <cstdint>

#include "platform/image_help.h"

namespace vellmora {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kSignatureAndFileHeader = 24;
constexpr std::uint64_t kChecksumField = 88;
constexpr std::uint64_t kChecksumFieldEnd = kChecksumField + 4;
// The routine takes a 32-bit length, so larger buffers are refused.
constexpr std::uint64_t kLargestChecksummedFile = 0xFFFFFFFFull;

std::uint64_t ReadLe32(const std::string& bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(at) + i]);
  }
  return value;
}

}  // namespace

std::size_t PeChecksumOffset(const std::string& image) {
  // Reads bytes 60 to 63 without a size check, so the image must hold at least 64 bytes.
  return static_cast<std::size_t>(ReadLe32(image, 60) + kChecksumField);
}

PeChecksumUpdate UpdatePeChecksum(std::string* image) {
  const std::uint64_t size = image->size();
  if (size < kDosHeaderSize) return PeChecksumUpdate::kTruncated;
  const std::uint64_t signature = ReadLe32(*image, 60);
  if (signature + kSignatureAndFileHeader > size ||
      image->compare(static_cast<std::size_t>(signature), 4, std::string("PE\0\0", 4)) != 0) {
    return PeChecksumUpdate::kInvalidHeader;
  }
  std::uint32_t stored = 0;
  std::uint32_t computed = 0;
  // The size must reach signature + 92 so that all four checksum bytes exist before they are
  // written.
  if (size > kLargestChecksummedFile || size < signature + kChecksumFieldEnd ||
      !platform::CheckSumMappedFile(image->data(), static_cast<std::uint32_t>(size), &stored,
                                    &computed)) {
    return PeChecksumUpdate::kNotCalculated;
  }
  // Least significant byte first: 0x12345678 is written as 78 56 34 12.
  for (int i = 0; i < 4; ++i) {
    (*image)[static_cast<std::size_t>(signature + kChecksumField) + i] =
        static_cast<char>((computed >> (8 * i)) & 0xFF);
  }
  return PeChecksumUpdate::kUpdated;
}

}  // namespace vellmora
