#pragma once
// One Engine binary moved into the product's private COM identity and namespace: the edition tag,
// the engine version, every COM identity of the catalog in every form, and for the proxy library
// the re-sorted interface tables; then the image checksum. The file is rewritten only when all of
// that succeeded and something changed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_pattern_set.h"
#include "base/rewrite_windows.h"
#include "platform/types.h"

namespace vellmora {

struct PersonalizationResult {
  bool succeeded = false;
  std::size_t replacements = 0;  // tag and version replacements, GUIDs and names together
  bool pe_image = false;
  // For PersonalizeEngineBinaryBytes: the bytes in memory were changed (replacements, or the
  // proxy's tables re-sorted), and the line its diagnostic log is to get, if any.
  bool bytes_changed = false;
  std::string diagnostic;
};

// Reports the fraction of the file done, from 0 to 1.
using PersonalizationProgress = std::function<void(double)>;

// buffer, when given, holds the file's bytes; storage kept from file to file spares mapping and
// zeroing a new buffer for each.
PersonalizationResult PersonalizeEngineBinary(const platform::Path& path,
                                              const PersonalizationProgress& progress,
                                              std::string* buffer = nullptr);

// The same on a binary's bytes already in memory, for a caller that reads and writes the file
// itself: name is the file's name, nothing is read, written or logged. When it succeeds with
// replacements, the bytes are what the file is to hold (image checksum included).
// prescan, when given, is what PrescanEngineBinary found in these bytes before some of them were
// changed; its changed ranges must hold every byte that differs since.
struct BinaryPrescan;
PersonalizationResult PersonalizeEngineBinaryBytes(const std::wstring& name, std::string* bytes,
                                                   const PersonalizationProgress& progress,
                                                   const BinaryPrescan* prescan = nullptr);

// What one scan of a binary's bytes, made before another rewrite of the same bytes, found for the
// personalization in each section, so that it need not scan them again.
struct BinaryPrescan {
  struct Section {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<ByteRange> spans;  // as FindComIdentityCandidates gives them, and maybe more
  };
  std::size_t size = 0;
  std::vector<Section> sections;
  // Set by the other rewrite: where the bytes may differ from those scanned.
  std::vector<ByteRange> changed;
};

// The scan set for PrescanEngineBinary with texts looked for too.
BytePatternSet PrescanSet(const BytePatternSet& texts);

// One pass over bytes for the personalization's strings and for texts together: appends to
// *matches every place in the whole of bytes where one of texts stands, as texts.FindAll over all
// of them would find them (sorted by offset, then by index), and keeps in *prescan what the
// personalization would find in each section. joint is PrescanSet(texts).
void PrescanEngineBinary(std::string_view bytes, const BytePatternSet& texts,
                         const BytePatternSet& joint, BinaryPrescan* prescan,
                         std::vector<BytePatternSet::Match>* matches);

}  // namespace vellmora
