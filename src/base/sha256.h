#pragma once
// SHA-256 (FIPS 180-4), fed in pieces of any size so that a file of gigabytes streams through one
// buffer. The installer proves with it that a package is byte for byte the one its release was
// built for; no library of the operating system is needed for that.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vellmora {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();

  void Update(const void* data, std::size_t size);
  // The digest of everything given so far. The object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t block_used_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string DigestHex(const Sha256Digest& digest);

}  // namespace vellmora
