/*
 * Checks that the binaries in an engine directory carry the private COM identity. The private
 * server file must exist and the shared one must not. Two libraries must reference the private
 * server names and not the old ones. Four binaries must hold their private class GUID, in its
 * in-memory byte form, inside a PE section, and every section must pass VerifyNoOriginalIdentity.
 * Verdict turns each kValidatedBinaries entry into a failure text, empty on success.
 * PrivateComFindings::Record stores verdicts for bytes already in memory, and
 * ValidatePrivateComIdentity reuses them, reads the rest, and stops at the first failure in table
 * order.
 */
#include "windows/private_com_validation.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/file_helpers.h"
#include "base/path_helpers.h"
#include "base/pe64_view.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"
#include "windows/com_identity_catalog.h"
#include "windows/com_identity_occurrences.h"

namespace vellmora {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The next position at or after `from` that holds byte a or byte b (npos when none): memchr for
// each, remembered until passed, so that a whole image is searched at memchr's speed.
class TwoBytePositions {
 public:
  TwoBytePositions(std::string_view bytes, char a, char b)
      : bytes_(bytes), a_(a), b_(b), next_a_(Find(a, 0)), next_b_(Find(b, 0)) {}
  // The from argument must not decrease between calls: a cached position at or after from is kept,
  // so after a step back an earlier occurrence would be skipped. Only a cached position that fell
  // behind is searched again.
  std::size_t Next(std::size_t from) {
    if (next_a_ < from) next_a_ = Find(a_, from);
    if (next_b_ < from) next_b_ = Find(b_, from);
    return std::min(next_a_, next_b_);
  }

 private:
  std::size_t Find(char c, std::size_t from) const {
    if (from >= bytes_.size()) return std::string_view::npos;
    const void* at = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - bytes_.data());
  }
  std::string_view bytes_;
  char a_;
  char b_;
  std::size_t next_a_;
  std::size_t next_b_;
};

// Stride 1 matches single bytes; stride 2 matches UTF-16LE units whose high byte must be zero.
// Letters compare without ASCII case, and candidate starts are positions of the first letter in
// either case. For example, text ab at stride 2 matches the bytes A 0 b 0. A start may be odd, and
// the span bound keeps every indexed byte inside the buffer.
bool ContainsIgnoreCase(std::string_view bytes, std::string_view text, std::size_t stride) {
  const std::size_t span = text.size() * stride;
  if (text.empty() || bytes.size() < span) return false;
  const char first = AsciiLower(text[0]);
  const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  TwoBytePositions starts(bytes, first, upper);
  for (std::size_t i = starts.Next(0); i != std::string_view::npos && i + span <= bytes.size();
       i = starts.Next(i + 1)) {
    std::size_t k = 0;
    while (k < text.size() && AsciiLower(bytes[i + k * stride]) == AsciiLower(text[k]) &&
           (stride == 1 || bytes[i + k * stride + 1] == 0)) {
      ++k;
    }
    if (k == text.size()) return true;
  }
  return false;
}

bool IsTokenCharacter(unsigned unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
         (unit >= '0' && unit <= '9') || unit == '.' || unit == '_';
}

bool IsPlainFileAt(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess &&
         (status.attributes & (platform::kAttributeDirectory | platform::kAttributeReparsePoint)) ==
             0;
}

bool Exists(const platform::Path& path) {
  platform::FileStatus status;
  return platform::GetFileStatus(path, &status) == platform::kErrorSuccess;
}

bool Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// data1, data2 and data3 are written least significant byte first, and data4 is copied as it is,
// e.g. data2 0x1234 becomes bytes 34 12.
BinaryGuid BinaryOf(const platform::Guid& guid) {
  BinaryGuid binary;
  for (int i = 0; i < 4; ++i) binary[i] = static_cast<std::uint8_t>(guid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) binary[4 + i] = static_cast<std::uint8_t>(guid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) binary[6 + i] = static_cast<std::uint8_t>(guid.data3 >> (8 * i));
  std::memcpy(binary.data() + 8, guid.data4, 8);
  return binary;
}

}  // namespace

bool BytesContainIgnoreCase(std::string_view bytes, std::string_view text) {
  return ContainsIgnoreCase(bytes, text, 1) || ContainsIgnoreCase(bytes, text, 2);
}

// Matches case-sensitively and only as a whole token: neither the unit before nor the unit after
// may be a letter, digit, dot or underscore. Searching abc finds it in 'abc def' and at the very
// end of the bytes, but not in 'abc.def' or 'xabc'.
bool BytesContainToken(std::string_view bytes, std::string_view text, bool utf16) {
  const std::size_t stride = utf16 ? 2 : 1;
  const std::size_t span = text.size() * stride;
  if (text.empty() || bytes.size() < span) return false;
  auto unit = [&](std::size_t at) {
    // A UTF-16 unit is read little-endian, so a wide match needs a zero high byte to equal the
    // ASCII character.
    return utf16 ? static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at]) |
                                         static_cast<std::uint8_t>(bytes[at + 1]) << 8)
                 : static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at]));
  };
  TwoBytePositions starts(bytes, text[0], text[0]);
  for (std::size_t i = starts.Next(0); i != std::string_view::npos && i + span <= bytes.size();
       i = starts.Next(i + 1)) {
    std::size_t k = 0;
    while (k < text.size() && unit(i + k * stride) == static_cast<std::uint8_t>(text[k])) ++k;
    if (k != text.size()) continue;
    if (i >= stride && IsTokenCharacter(unit(i - stride))) continue;
    // The following unit is examined only when a whole unit remains after the match; a match that
    // ends the bytes has no follower.
    if (i + span + stride <= bytes.size() && IsTokenCharacter(unit(i + span))) continue;
    return true;
  }
  return false;
}

namespace {

bool IsImage(std::string_view bytes) {
  return bytes.size() >= 64 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// ValidatePrivateGuidInBinary on bytes already read (nullptr when the file could not be), the
// file shown as `shown`.
bool ValidatePrivateGuidIn(const std::string& shown, std::string_view original,
                           const std::string_view* image, std::string* error) {
  if (image == nullptr || !IsImage(*image)) {
    return Fail(error, "Missing or invalid private COM binary: " + shown);
  }
  const std::string_view bytes = *image;
  PeHeaders headers;
  const PeHeaderCheck check = ReadPeHeaders(bytes, &headers);
  // A file that is not PE at all, or lacks the signature, is a header failure. Any other problem,
  // or a table with no sections, is a section table failure.
  if (check == PeHeaderCheck::kNotPe || check == PeHeaderCheck::kNoSignature) {
    return Fail(error, "Invalid PE header in private COM binary: " + shown);
  }
  if (check != PeHeaderCheck::kValid || headers.sections.empty()) {
    return Fail(error, "Invalid section table in private COM binary: " + shown);
  }
  std::string private_text;
  if (!PrivateGuidText(original, &private_text, error)) return false;
  platform::Guid decoded;
  // The private GUID text is parsed with braces added, then turned into the 16 bytes a GUID
  // occupies in memory, which is the form searched for in the sections.
  if (platform::CLSIDFromString(L"{" + FromUtf8(private_text) + L"}", &decoded) !=
      platform::kErrorSuccess) {
    return Fail(error, "The private COM GUID could not be decoded.");
  }
  const BinaryGuid binary = BinaryOf(decoded);
  const std::string_view wanted(reinterpret_cast<const char*>(binary.data()), binary.size());
  bool found = false;
  for (const PeSection& section : headers.sections) {
    if (section.raw_size == 0) continue;
    // The end is summed in 64 bits so that a raw pointer plus size cannot wrap past the bounds
    // check.
    const std::uint64_t end = std::uint64_t{section.raw_pointer} + section.raw_size;
    if (end > bytes.size()) {
      return Fail(error, "An invalid PE section prevents private COM validation: " + shown);
    }
    // Every section with raw data is checked for the original identity, even after the GUID has
    // been found.
    if (!VerifyNoOriginalIdentity(bytes, section.raw_pointer, static_cast<std::size_t>(end),
                                  error)) {
      *error += " File: " + shown;
      return false;
    }
    const std::string_view range(bytes.data() + section.raw_pointer, section.raw_size);
    found = found || range.find(wanted) != std::string_view::npos;
  }
  if (!found) return Fail(error, "The expected private COM GUID is missing from " + shown);
  return true;
}

// The binaries the validation reads, in its order: the runtime and common libraries, then the
// four whose private class GUID must be in them.
struct ValidatedBinary {
  const wchar_t* name;
  const char* original;  // the catalog text of the GUID, for the last four
};
// Verdict picks its check by index, with 0 and 1 for the two libraries, so the order of this table
// is part of its meaning.
constexpr ValidatedBinary kValidatedBinaries[] = {
    {L"VLCore.dll", nullptr},
    {L"RV-Common.dll", nullptr},
    {L"Vellmora.exe", "470A6E9B-2049-4DC1-B901-D967E4CADF8A"},
    {L"VLMServ.exe", "AE316C2B-C93A-4B56-93F9-696F59A5E91F"},
    {L"KolvC.dll", "F1C2EA8F-9FCD-43C1-A8DB-94F57A3BAE9A"},
    {L"KolvProxyStub.dll", "F3265CBC-288B-4670-9518-1A0B4A58192F"},
};

std::string CoreVerdict(const std::string_view* image) {
  if (image == nullptr || !IsImage(*image)) {
    return "VLCore.dll is missing or invalid; private COM paths cannot be verified.";
  }
  // Either encoding and any letter case counts: the shared server name must be absent and the
  // private one present.
  if (BytesContainIgnoreCase(*image, "KolvSVC.exe") ||
      !BytesContainIgnoreCase(*image, "VLMServ.exe")) {
    return "VLCore.dll still references the shared COM server or lacks its private server path.";
  }
  return {};
}

std::string CommonVerdict(const std::string_view* image) {
  if (image == nullptr || !IsImage(*image)) {
    return "RV-Common.dll is missing or invalid; private process paths cannot be verified.";
  }
  const std::string_view common = *image;
  bool old_literal = false;
  bool private_literal = false;
  // Tokens are checked in both encodings: any old process literal fails, and so does the absence
  // of every private one.
  for (const bool utf16 : {false, true}) {
    for (const char* text : {"KolvSVC", "KolvSVC.exe", "KolvSvc.exe"}) {
      old_literal = old_literal || BytesContainToken(common, text, utf16);
    }
    for (const char* text : {"VLMServ", "VLMServ.exe"}) {
      private_literal = private_literal || BytesContainToken(common, text, utf16);
    }
  }
  if (old_literal || !private_literal) {
    return "RV-Common.dll still has the old process literal or lacks the private VLMServ literal.";
  }
  // The member name looked for here differs in case from the old literals. Token matching is
  // case-sensitive, so the loop above does not reject it, and it must appear as narrow text.
  if (!BytesContainToken(common, "KolvSvc", false)) {
    return "RV-Common.dll CLR metadata lost the KolvSvc member name.";
  }
  return {};
}

// The failure text for the validated binary `which` with these bytes (nullptr when it could not
// be read), empty when it passes.
std::string Verdict(std::size_t which, const platform::Path& path, const std::string_view* image) {
  if (which == 0) return CoreVerdict(image);
  if (which == 1) return CommonVerdict(image);
  std::string error;
  if (ValidatePrivateGuidIn(ToUtf8(path), kValidatedBinaries[which].original, image, &error)) {
    return {};
  }
  return error;
}

}  // namespace

bool ValidatePrivateGuidInBinary(const platform::Path& path, std::string_view original,
                                 std::string* error) {
  std::string bytes;
  // A file that cannot be read is passed as nullptr, which ValidatePrivateGuidIn reports as
  // missing or invalid.
  const bool read = ReadWholeFile(path, &bytes);
  const std::string_view image(bytes);
  return ValidatePrivateGuidIn(ToUtf8(path), original, read ? &image : nullptr, error);
}

void PrivateComFindings::Record(const platform::Path& engine_dir, const std::wstring& name,
                                std::string_view bytes) {
  // Names are compared exactly, case included. A name not in the table records nothing, and a
  // later record for the same binary replaces the earlier verdict.
  for (std::size_t which = 0; which < std::size(kValidatedBinaries); ++which) {
    if (name == kValidatedBinaries[which].name) {
      verdicts_[which] = Verdict(which, JoinPath(engine_dir, name), &bytes);
    }
  }
}

bool ValidatePrivateComIdentity(const platform::Path& engine_dir, std::string* error,
                                const PrivateComFindings* findings) {
  // The private server must be a plain file, and nothing of any kind may stand under the shared
  // server's name.
  if (!IsPlainFileAt(JoinPath(engine_dir, L"VLMServ.exe")) ||
      Exists(JoinPath(engine_dir, L"KolvSVC.exe"))) {
    return Fail(error, "The Vellmora COM server was not privately renamed.");
  }
  // The binaries not found in memory are read one after the other into the same storage.
  std::string bytes;
  for (std::size_t which = 0; which < std::size(kValidatedBinaries); ++which) {
    const platform::Path path = JoinPath(engine_dir, kValidatedBinaries[which].name);
    std::string verdict;
    // A recorded verdict, whether passing or failing, takes the place of reading the file.
    if (findings != nullptr && findings->verdicts_[which].has_value()) {
      verdict = *findings->verdicts_[which];
    } else {
      const bool read = ReadWholeFile(path, &bytes);
      const std::string_view image(bytes);
      verdict = Verdict(which, path, read ? &image : nullptr);
    }
    if (!verdict.empty()) return Fail(error, std::move(verdict));
  }
  return true;
}

}  // namespace vellmora
