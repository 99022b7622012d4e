/*
 * Collects the library names a PE32+ image lists in its import and delay-load import tables, and
 * picks out the ones missing from a comma-separated known-DLL list compiled into the build.
 * ReadImportedLibraryNames validates the image through Pe64View and the PE headers, then records
 * where the optional header starts and how long it says it is. ReadTable uses those two values to
 * find one data directory and walks its descriptors until one has a zero name address. Each
 * relative address goes through OffsetOf to a file offset before ReadName copies the string.
 * OutsideKnownDlls lowercases each name before looking it up.
 */
#include "process/static_imports.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

#include "base/pe64_view.h"

namespace vellmora::testing {
namespace {

constexpr std::uint64_t kDataDirectories = 112;  // from the start of the PE32+ optional header
constexpr int kImportDirectory = 1;              // IMAGE_DIRECTORY_ENTRY_IMPORT
constexpr int kDelayImportDirectory = 13;        // IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT
// Import descriptors are 20 bytes with the name address at byte 12; delay-load descriptors are 32
// bytes with it at byte 4, as the PE format lays them out.
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint64_t kImportNameField = 12;
constexpr std::uint64_t kDelayDescriptorSize = 32;
constexpr std::uint64_t kDelayNameField = 4;
// A table with no terminating descriptor within this many entries makes ReadTable fail rather than
// walk on.
constexpr std::uint64_t kMostDescriptors = 4096;
// A name reaching this length without its terminator makes ReadName fail; exactly 260 characters
// followed by a NUL still pass.
constexpr std::size_t kLongestName = 260;

struct Image {
  std::string_view bytes;
  Pe64View view;
  std::uint64_t optional_header = 0;
  std::uint64_t optional_header_size = 0;
};

// The file offset of an address relative to the image base, when length bytes there lie in the
// raw data of one section.
bool OffsetOf(const Image& image, std::uint64_t relative, std::uint64_t length, std::uint64_t* offset) {
  return image.view.MapAddress(image.view.image_base() + relative, length, false, offset);
}

// Only the first byte is mapped; the scan then reads file bytes directly, so it fails on a missing
// terminator at the end of the file, on an empty name, or on one longer than kLongestName.
bool ReadName(const Image& image, std::uint64_t relative, std::string* name) {
  std::uint64_t at = 0;
  if (!OffsetOf(image, relative, 1, &at)) return false;
  name->clear();
  while (at < image.bytes.size() && image.bytes[at] != '\0') {
    if (name->size() == kLongestName) return false;
    name->push_back(image.bytes[at++]);
  }
  return at < image.bytes.size() && !name->empty();
}

// Walks one table of fixed-size descriptors until the one whose name field is zero.
bool ReadTable(const Image& image, int directory, std::uint64_t descriptor_size,
               std::uint64_t name_field, std::vector<std::string>* names) {
  // Each data directory entry is 8 bytes, address then size: the import entry sits at 112 + 8 =
  // 120 and the delay-load entry at 112 + 104 = 216.
  const std::uint64_t entry = kDataDirectories + 8 * static_cast<std::uint64_t>(directory);
  if (entry + 8 > image.optional_header_size) return true;  // the image has no such directory
  const std::uint64_t table = ReadLe(image.bytes, image.optional_header + entry, 4);
  if (table == 0) return true;
  for (std::uint64_t i = 0; i < kMostDescriptors; ++i) {
    std::uint64_t at = 0;
    if (!OffsetOf(image, table + i * descriptor_size, descriptor_size, &at)) return false;
    const std::uint64_t name_address = ReadLe(image.bytes, at + name_field, 4);
    if (name_address == 0) return true;
    std::string name;
    if (!ReadName(image, name_address, &name)) return false;
    names->push_back(name);
  }
  // Names already found stay in names even when this returns false.
  return false;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool ReadImportedLibraryNames(std::string_view bytes, std::vector<std::string>* names) {
  Image image{bytes, {}, 0, 0};
  PeHeaders headers;
  if (ParsePe64Image(bytes, &image.view) != Pe64Check::kValid ||
      ReadPeHeaders(bytes, &headers) != PeHeaderCheck::kValid) {
    return false;
  }
  // The optional header follows the 4-byte signature and the 20-byte file header, hence the 24.
  image.optional_header = headers.signature_offset + 24;
  image.optional_header_size = headers.optional_header_size;
  names->clear();
  // Imports are read first; when that table fails, the delay-load table is not read at all.
  return ReadTable(image, kImportDirectory, kImportDescriptorSize, kImportNameField, names) &&
         ReadTable(image, kDelayImportDirectory, kDelayDescriptorSize, kDelayNameField, names);
}

std::vector<std::string> OutsideKnownDlls(const std::vector<std::string>& names) {
  std::vector<std::string> known;
  // The list is split on commas only and compared as written, so its entries match only when
  // lowercase and free of spaces.
  std::istringstream list(VELLMORA_KNOWN_DLLS);
  for (std::string name; std::getline(list, name, ',');) known.push_back(name);
  std::vector<std::string> unknown;
  for (const std::string& name : names) {
    if (std::find(known.begin(), known.end(), Lowered(name)) == known.end()) unknown.push_back(name);
  }
  return unknown;
}

}  // namespace vellmora::testing
