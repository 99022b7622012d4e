/*
 * Parses a PE file held in memory into headers and a section list, checking each header offset
 * against the buffer size before reading. ReadPeHeaders follows the offset stored at byte 60 to
 * the signature, file header and section table. ParsePe64Image first requires an x64 PE32+
 * optional header, then reuses ReadPeHeaders and keeps the image base, file size and sections in a
 * Pe64View. MapAddress later uses that view to turn image addresses into file offsets.
 */
#include "base/pe64_view.h"

namespace vellmora {
namespace {

// Header sizes in bytes; the four-byte signature is followed by a 20-byte file header, hence 24.
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kSignatureAndFileHeader = 24;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kSmallestPe64OptionalHeader = 112;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;

}  // namespace

// Assembles from the highest byte down, so bytes 01 02 read with size 2 give 0x0201; no bounds are
// checked here.
std::uint64_t ReadLe(std::string_view bytes, std::uint64_t offset, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(offset) + i]);
  }
  return value;
}

PeHeaderCheck ReadPeHeaders(std::string_view bytes, PeHeaders* headers) {
  const std::uint64_t size = bytes.size();
  if (size < kDosHeaderSize || bytes[0] != 'M' || bytes[1] != 'Z') return PeHeaderCheck::kNotPe;
  // The offset is at most 0xFFFFFFFF, so adding 24 in 64 bits cannot wrap before the size
  // comparison.
  const std::uint64_t signature = ReadLe(bytes, 60, 4);
  if (signature + kSignatureAndFileHeader > size ||
      bytes.substr(static_cast<std::size_t>(signature), 4) != std::string_view("PE\0\0", 4)) {
    return PeHeaderCheck::kNoSignature;
  }
  headers->signature_offset = signature;
  // Machine at +4, section count at +6 and optional header size at +20, all relative to the
  // signature.
  headers->machine = static_cast<std::uint16_t>(ReadLe(bytes, signature + 4, 2));
  headers->section_count = static_cast<std::uint16_t>(ReadLe(bytes, signature + 6, 2));
  headers->optional_header_size = static_cast<std::uint16_t>(ReadLe(bytes, signature + 20, 2));
  // The section table follows the optional header; a signature at 128 with a 240-byte optional
  // header puts it at 128 + 24 + 240 = 392.
  const std::uint64_t table = signature + kSignatureAndFileHeader + headers->optional_header_size;
  // With at most 96 entries of 40 bytes, the table ends no more than 3840 bytes past its start,
  // and that end must lie within the file.
  if (headers->section_count > kLargestSectionCount ||
      table + kSectionHeaderSize * headers->section_count > size) {
    return PeHeaderCheck::kBadSectionTable;
  }
  // Cleared so that a reused PeHeaders keeps no sections from an earlier file.
  headers->sections.clear();
  for (std::uint64_t i = 0; i < headers->section_count; ++i) {
    const std::uint64_t at = table + kSectionHeaderSize * i;
    PeSection section;
    // Fields sit at offsets 12, 16, 20 and 36 within each 40-byte entry.
    section.virtual_address = static_cast<std::uint32_t>(ReadLe(bytes, at + 12, 4));
    section.raw_size = static_cast<std::uint32_t>(ReadLe(bytes, at + 16, 4));
    section.raw_pointer = static_cast<std::uint32_t>(ReadLe(bytes, at + 20, 4));
    section.characteristics = static_cast<std::uint32_t>(ReadLe(bytes, at + 36, 4));
    headers->sections.push_back(section);
  }
  return PeHeaderCheck::kValid;
}

Pe64Check ParsePe64Image(std::string_view bytes, Pe64View* view) {
  const std::uint64_t size = bytes.size();
  if (size < kDosHeaderSize || bytes[0] != 'M' || bytes[1] != 'Z') return Pe64Check::kNotPe;
  const std::uint64_t signature = ReadLe(bytes, 60, 4);
  if (signature + kSignatureAndFileHeader > size ||
      bytes.substr(static_cast<std::size_t>(signature), 4) != std::string_view("PE\0\0", 4)) {
    return Pe64Check::kInvalidHeader;
  }
  const std::uint64_t machine = ReadLe(bytes, signature + 4, 2);
  const std::uint64_t section_count = ReadLe(bytes, signature + 6, 2);
  const std::uint64_t optional_size = ReadLe(bytes, signature + 20, 2);
  const std::uint64_t optional = signature + kSignatureAndFileHeader;
  // Short-circuit order matters: the magic is read only after the size checks have placed the
  // whole optional header inside the file.
  if (machine != kMachineAmd64 || optional_size < kSmallestPe64OptionalHeader ||
      optional + optional_size > size || ReadLe(bytes, optional, 2) != kPe32PlusMagic ||
      section_count == 0 || section_count > kLargestSectionCount) {
    return Pe64Check::kNotPe32PlusX64;
  }
  PeHeaders headers;
  // The checks above already excluded the other failures, so a failure here can only be a section
  // table that does not fit.
  if (ReadPeHeaders(bytes, &headers) != PeHeaderCheck::kValid) {
    return Pe64Check::kSectionTableOutside;
  }
  // The image base sits at +24 in the optional header, within the 112 bytes required above.
  view->image_base_ = ReadLe(bytes, optional + 24, 8);
  if (view->image_base_ == 0) return Pe64Check::kNoImageBase;
  // Sections without raw data are exempt; every other section must lie wholly in the file, summed
  // in 64 bits.
  for (const PeSection& section : headers.sections) {
    if (section.raw_size != 0 &&
        std::uint64_t{section.raw_pointer} + section.raw_size > size) {
      return Pe64Check::kSectionOutsideFile;
    }
  }
  view->file_size_ = size;
  view->sections_ = std::move(headers.sections);
  return Pe64Check::kValid;
}

bool Pe64View::MapAddress(std::uint64_t address, std::uint64_t length, bool require_execute,
                          std::uint64_t* offset) const {
  // Only addresses up to 4 GiB above the base are considered, so the relative address fits in 32
  // bits.
  if (address < image_base_ || address - image_base_ > 0xFFFFFFFFull) return false;
  const std::uint64_t relative = address - image_base_;
  for (const PeSection& section : sections_) {
    if (require_execute && (section.characteristics & kSectionMemExecute) == 0) continue;
    // The bounds come from the raw size, so bytes that exist only in memory are never mapped.
    if (relative < section.virtual_address ||
        relative + length > std::uint64_t{section.virtual_address} + section.raw_size) {
      continue;
    }
    // With base 0x140000000 and a section at virtual 0x1000 whose raw data starts at 0x400,
    // address 0x140001010 maps to 0x10 + 0x400 = 0x410.
    const std::uint64_t at = relative - section.virtual_address + section.raw_pointer;
    // The first section holding the span decides; if its offset runs past the file, the lookup
    // fails rather than trying later sections.
    if (at + length > file_size_) return false;
    *offset = at;
    return true;
  }
  return false;
}

}  // namespace vellmora
