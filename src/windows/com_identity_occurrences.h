#pragma once
// Every place in an Engine binary where an original COM identity stands: a catalog GUID in its
// binary layout, as 8-bit or UTF-16 text, a ProgID or the server's file name, or the server's
// short name where it stands alone. Found, rewritten to the private identity in place (every
// replacement has the original's byte length) and verified absent afterwards.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_pattern_set.h"
#include "base/rewrite_windows.h"

namespace vellmora {

enum class ComOccurrenceKind { kBinaryGuid, kGuidText, kUtf16GuidText, kName, kUtf16Name };

struct ComIdentityOccurrence {
  std::size_t offset = 0;
  std::size_t length = 0;
  ComOccurrenceKind kind = ComOccurrenceKind::kBinaryGuid;
  // The 16 private bytes of a binary GUID, the private binary GUID of a text, or the name's
  // 8-bit replacement.
  std::string replacement;
  bool upper_case = false;  // GUID texts: the case the private text is written in
};

// What one file's rewrite changed, by kind.
struct ComReplacementCounters {
  std::size_t tag_and_version = 0;
  std::size_t binary_guids = 0;
  std::size_t guid_texts = 0;
  std::size_t utf16_guid_texts = 0;
  std::size_t names = 0;
  std::size_t Total() const {
    return tag_and_version + binary_guids + guid_texts + utf16_guid_texts + names;
  }
};

// The occurrences inside [start, end) sorted by offset; false with the reason in *error when the
// catalog is invalid, the range does not lie in the bytes, or two occurrences overlap.
bool FindComIdentityOccurrences(std::string_view bytes, std::size_t start, std::size_t end,
                                std::vector<ComIdentityOccurrence>* occurrences,
                                std::string* error);

// The set of byte strings a scan for identities steps through: the literals first, then what
// every occurrence but a GUID text begins with (a GUID text is found through its hyphen).
BytePatternSet ComIdentityScanSet(std::vector<std::string> literals);

// In one pass over [start, end): the spans of every occurrence and of every place where one of the
// first literal_count strings of scan_set (from ComIdentityScanSet) stands, unsorted and overlaps
// kept, so that a rewrite that replaces the literals before the identities knows every place it
// can change. False, with the reason, only when the catalog is invalid or the range does not lie
// in the bytes. The next text_count strings of scan_set after the literals are looked for in the
// same pass, for another rewrite: each place one stands goes to *texts (not to *spans), with its
// index among them.
bool FindComIdentityCandidates(std::string_view bytes, std::size_t start, std::size_t end,
                               const BytePatternSet& scan_set, std::size_t literal_count,
                               std::vector<ByteRange>* spans, std::string* error,
                               std::size_t text_count = 0,
                               std::vector<BytePatternSet::Match>* texts = nullptr);

// The longest byte string an occurrence can span (a UTF-16 GUID text).
constexpr std::size_t kLongestComOccurrence = 72;

// Rewrites every occurrence in [start, end) and adds them to *counters. Nothing is written when
// it fails.
bool PatchComIdentityInRange(std::string* bytes, std::size_t start, std::size_t end,
                             ComReplacementCounters* counters, std::string* error);

// False, naming the offset of the first one, when any occurrence is left in [start, end).
bool VerifyNoOriginalIdentity(std::string_view bytes, std::size_t start, std::size_t end,
                              std::string* error);

}  // namespace vellmora
