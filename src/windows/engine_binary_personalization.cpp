#include "windows/engine_binary_personalization.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/byte_pattern_set.h"
#include "base/file_helpers.h"
#include "base/install_log.h"
#include "base/path_helpers.h"
#include "base/pe64_view.h"
#include "base/pe_checksum.h"
#include "base/rewrite_windows.h"
#include "base/text.h"
#include "base/version_patch.h"
#include "windows/com_identity_occurrences.h"
#include "windows/proxy_interface_tables.h"

namespace vellmora {
namespace {

constexpr std::size_t kScanWindow = 4u << 20;
constexpr std::uint64_t kChecksumFieldEnd = 92;
constexpr std::string_view kTag("_kta5");
constexpr std::string_view kPrivateTag("_ovm5");
constexpr std::string_view kWideTag("_\0k\0t\0a\0" "5\0", 10);
constexpr std::string_view kWidePrivateTag("_\0o\0v\0m\0" "5\0", 10);
// The passes over a section: the tag in both encodings, the version blocks, the identities and
// the proof that none is left.
constexpr std::size_t kSectionPasses = 5;

// What the passes before the identities replace; the one scan of a section looks for these and
// for the identities together.
constexpr std::size_t kSectionLiterals = 3;
const BytePatternSet& SectionScanSet() {
  static const BytePatternSet scan_set = ComIdentityScanSet(
      {std::string(kTag), std::string(kWideTag), std::string(VersionBlockText())});
  return scan_set;
}

// Replaces every pattern inside [begin, end) by one of equal length, left to right, going on after
// each replacement. The search runs in 4 MiB windows overlapping by the pattern's length less one,
// so that progress can be reported after each.
std::size_t ReplaceInRange(std::string* bytes, std::size_t begin, std::size_t end,
                           std::string_view from, std::string_view to,
                           const std::function<void(std::size_t)>& scanned) {
  std::size_t count = 0;
  std::size_t at = begin;
  for (std::size_t window = begin; window < end; window += kScanWindow) {
    const std::size_t window_end = std::min(end, window + kScanWindow + from.size() - 1);
    at = std::max(at, window);
    while (at + from.size() <= window_end) {
      const std::string_view rest(bytes->data() + at, window_end - at);
      const std::size_t found = rest.find(from);
      if (found == std::string_view::npos) break;
      bytes->replace(at + found, to.size(), to);
      ++count;
      at += found + from.size();
    }
    scanned(std::min(end, window + kScanWindow) - window);
  }
  return count;
}

// How far around a changed byte what a section scan finds can differ: a string of the scan set
// or an identity reaching over it, and the two bytes either side that tell a lone short name.
std::size_t ScanReach() {
  return std::max(kLongestComOccurrence, SectionScanSet().longest()) + 2;
}

// The section's places to rewrite, from the prescan where it covered this very range of bytes of
// the same length (path normalisation never changes a PE image's length, so every offset still
// holds). The prescan read the bytes before the other rewrite; what it found at a place depends
// only on the bytes
// within ScanReach() of it, so it stands wherever no byte near it changed. Around each changed
// range the section is scanned again, as far as twice the reach, so that every place within the
// reach of a change is at least one reach from the edge of what is rescanned (or at the section's
// own edge) and is found as the scan of the whole section would find it. Places the prescan found
// where the bytes have changed since only widen the windows, which never changes the outcome.
bool SectionSpans(std::string_view bytes, std::size_t begin, std::size_t end,
                  const BinaryPrescan* prescan, std::vector<ByteRange>* spans,
                  std::string* error) {
  const BinaryPrescan::Section* known = nullptr;
  if (prescan != nullptr && prescan->size == bytes.size()) {
    for (const BinaryPrescan::Section& section : prescan->sections) {
      if (section.begin == begin && section.end == end) known = &section;
    }
  }
  if (known == nullptr) {
    return FindComIdentityCandidates(bytes, begin, end, SectionScanSet(), kSectionLiterals, spans,
                                     error);
  }
  *spans = known->spans;
  const std::size_t rescan = 2 * ScanReach();
  for (const ByteRange& changed : prescan->changed) {
    const std::size_t from = std::max(begin, changed.begin > rescan ? changed.begin - rescan : 0);
    const std::size_t to = std::min(end, changed.end + rescan);
    if (from >= to) continue;
    if (!FindComIdentityCandidates(bytes, from, to, SectionScanSet(), kSectionLiterals, spans,
                                   error)) {
      return false;
    }
  }
  return true;
}

class BinaryPersonalizer {
 public:
  BinaryPersonalizer(const std::wstring& name, const PersonalizationProgress& progress,
                     std::string* bytes, const BinaryPrescan* prescan = nullptr)
      : name_(name), progress_(progress), bytes_(*bytes), prescan_(prescan) {}

  // Everything but reading and writing the file; progress stops short of the end, which the
  // write reaches.
  PersonalizationResult Run();

 private:
  bool PatchSection(std::size_t begin, std::size_t end);
  void Processed(std::size_t bytes) {
    processed_ += bytes;
    if (progress_ && total_ > 0) {
      progress_(std::min(1.0, static_cast<double>(processed_) / (2.0 * static_cast<double>(total_))) * 0.9);
    }
  }
  PersonalizationResult& Done(bool succeeded) {
    result_.succeeded = succeeded;
    return result_;
  }

  const std::wstring name_;
  const PersonalizationProgress& progress_;
  std::string& bytes_;
  const BinaryPrescan* const prescan_;
  ComReplacementCounters counters_;
  PersonalizationResult result_;
  std::uint64_t total_ = 0;
  std::uint64_t processed_ = 0;
};

bool BinaryPersonalizer::PatchSection(std::size_t begin, std::size_t end) {
  // One scan of the section finds every place the passes can change; they then run on windows
  // around those places only (see RewriteWindows), so the proof that no identity is left covers
  // the windows, and the bytes between them are the ones the scan found nothing in.
  std::vector<ByteRange> spans;
  std::string error;
  if (!SectionSpans(bytes_, begin, end, prescan_, &spans, &error)) return false;
  Processed(end - begin);
  const std::size_t longest = std::max(kLongestComOccurrence, SectionScanSet().longest());
  const auto scanned = [](std::size_t) {};
  for (const ByteRange& window :
       RewriteWindows(std::move(spans), RewriteMargin(kSectionPasses, longest), begin, end)) {
    const std::size_t from = window.begin;
    const std::size_t to = window.end;
    counters_.tag_and_version += ReplaceInRange(&bytes_, from, to, kTag, kPrivateTag, scanned);
    counters_.tag_and_version +=
        ReplaceInRange(&bytes_, from, to, kWideTag, kWidePrivateTag, scanned);
    if (!EqualsIgnoringCase(name_, L"Vellmora.exe")) {
      counters_.tag_and_version += PatchVersionBlocks(&bytes_, from, to);
    }
    if (!PatchComIdentityInRange(&bytes_, from, to, &counters_, &error)) return false;
    if (!VerifyNoOriginalIdentity(bytes_, from, to, &error)) return false;
  }
  Processed(end - begin);
  return true;
}

PersonalizationResult BinaryPersonalizer::Run() {
  if (bytes_.size() < 2 || bytes_[0] != 'M' || bytes_[1] != 'Z') return Done(true);
  PeHeaders headers;
  const PeHeaderCheck check = ReadPeHeaders(bytes_, &headers);
  if (check == PeHeaderCheck::kNotPe || check == PeHeaderCheck::kNoSignature) return Done(true);
  result_.pe_image = true;
  const std::uint64_t size = bytes_.size();
  if (check != PeHeaderCheck::kValid || size < headers.signature_offset + kChecksumFieldEnd) {
    return result_;
  }
  for (const PeSection& section : headers.sections) total_ += section.raw_size;
  for (const PeSection& section : headers.sections) {
    if (section.raw_pointer >= size) continue;
    const std::uint64_t end = std::min<std::uint64_t>(
        std::uint64_t{section.raw_pointer} + section.raw_size, size);
    const bool patched = PatchSection(section.raw_pointer, static_cast<std::size_t>(end));
    result_.bytes_changed = counters_.Total() > 0;
    if (!patched) return result_;
  }
  if (EqualsIgnoringCase(name_, L"KolvProxyStub.dll")) {
    std::size_t interfaces = 0;
    std::string error;
    result_.bytes_changed = true;
    if (!RepairProxyInterfaceTables(&bytes_, &interfaces, &error)) {
      result_.diagnostic = "COM proxy IID lookup repair failed: " + error;
      return result_;
    }
    result_.diagnostic = "COM proxy IID lookup validated: " + std::to_string(interfaces) +
                         " interfaces.";
  }
  result_.replacements = counters_.Total();
  if (result_.replacements == 0) return Done(true);
  if (UpdatePeChecksum(&bytes_) != PeChecksumUpdate::kUpdated) return result_;
  return Done(true);
}

}  // namespace

PersonalizationResult PersonalizeEngineBinary(const platform::Path& path,
                                              const PersonalizationProgress& progress,
                                              std::string* buffer) {
  std::string own_bytes;
  std::string& bytes = buffer != nullptr ? *buffer : own_bytes;
  if (!ReadWholeFile(path, &bytes)) return {};
  PersonalizationResult result = BinaryPersonalizer(LastComponent(path), progress, &bytes).Run();
  if (!result.diagnostic.empty()) WriteDiagnostic(result.diagnostic);
  const bool reached_the_end = result.succeeded;
  if (result.succeeded && result.replacements > 0) {
    result.succeeded = ReplaceFileAtomically(path, bytes);
  }
  if (reached_the_end && progress) progress(1.0);
  return result;
}

PersonalizationResult PersonalizeEngineBinaryBytes(const std::wstring& name, std::string* bytes,
                                                   const PersonalizationProgress& progress,
                                                   const BinaryPrescan* prescan) {
  return BinaryPersonalizer(name, progress, bytes, prescan).Run();
}

BytePatternSet PrescanSet(const BytePatternSet& texts) {
  std::vector<std::string> literals = {std::string(kTag), std::string(kWideTag),
                                       std::string(VersionBlockText())};
  literals.insert(literals.end(), texts.patterns().begin(), texts.patterns().end());
  return ComIdentityScanSet(std::move(literals));
}

void PrescanEngineBinary(std::string_view bytes, const BytePatternSet& texts,
                         const BytePatternSet& joint, BinaryPrescan* prescan,
                         std::vector<BytePatternSet::Match>* matches) {
  prescan->size = bytes.size();
  prescan->sections.clear();
  prescan->changed.clear();
  const std::size_t size = bytes.size();
  const std::size_t text_count = texts.patterns().size();
  // Where the section scans cannot see a text: outside every section, and across a section's edge
  // (a text that stands in no single section reaches over one of its edges or lies in a gap).
  std::vector<ByteRange> elsewhere;
  std::vector<ByteRange> covered;
  PeHeaders headers;
  if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z' &&
      ReadPeHeaders(bytes, &headers) == PeHeaderCheck::kValid) {
    for (const PeSection& section : headers.sections) {
      if (section.raw_pointer >= size) continue;
      const std::size_t begin = section.raw_pointer;
      const std::size_t end = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::uint64_t{section.raw_pointer} + section.raw_size, size));
      BinaryPrescan::Section scanned{begin, end, {}};
      std::string error;
      // A failing scan fails the personalization's own scan of the section too; the section is
      // then left to it and to texts.FindAll here.
      if (!FindComIdentityCandidates(bytes, begin, end, joint, kSectionLiterals, &scanned.spans,
                                     &error, text_count, matches)) {
        continue;
      }
      elsewhere.push_back({begin, begin});
      elsewhere.push_back({end, end});
      covered.push_back({begin, end});
      prescan->sections.push_back(std::move(scanned));
    }
  }
  std::sort(covered.begin(), covered.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
  std::size_t reached = 0;
  for (const ByteRange& range : covered) {
    if (range.begin > reached) elsewhere.push_back({reached, range.begin});
    reached = std::max(reached, range.end);
  }
  if (reached < size) elsewhere.push_back({reached, size});
  const std::size_t reach = texts.longest() > 0 ? texts.longest() - 1 : 0;
  for (const ByteRange& window : RewriteWindows(std::move(elsewhere), reach, 0, size)) {
    texts.FindAll(bytes, window.begin, window.end, matches);
  }
  // Overlapping sections and the windows around their edges find some places twice.
  std::sort(matches->begin(), matches->end(),
            [](const BytePatternSet::Match& a, const BytePatternSet::Match& b) {
              return a.offset != b.offset ? a.offset < b.offset : a.pattern < b.pattern;
            });
  matches->erase(std::unique(matches->begin(), matches->end(),
                             [](const BytePatternSet::Match& a, const BytePatternSet::Match& b) {
                               return a.offset == b.offset && a.pattern == b.pattern;
                             }),
                 matches->end());
}

}  // namespace vellmora
