#pragma once
// One Engine binary moved into the product's private COM identity and namespace: the edition tag,
// the engine version, every COM identity of the catalog in every form, and for the proxy library
// the re-sorted interface tables; then the image checksum. The file is rewritten only when all of
// that succeeded and something changed.

#include <cstddef>
#include <functional>
#include <string>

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
PersonalizationResult PersonalizeEngineBinaryBytes(const std::wstring& name, std::string* bytes,
                                                   const PersonalizationProgress& progress);

}  // namespace vellmora
