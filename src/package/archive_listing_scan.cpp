#include "package/archive_listing_scan.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/text_lines.h"
#include "package/archive_path.h"

namespace vellmora {
namespace {

// A listing of the largest accepted package runs to tens of megabytes, so the scan walks it in
// place: lines are found many at a time (ForEachLine), keys are compared without folding a copy
// of the text, and every accepted path is normalised into one buffer that the entry set points
// into.

constexpr std::string_view kPathPrefix = "path = ";
constexpr const char* kPathFailure = "archive contains an unsafe, duplicate or disallowed path";

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// lower_prefix is lower case; 7-Zip's own spelling ("Path = ", "Symbolic Link = ") matches.
bool StartsWithFolded(std::string_view line, std::string_view lower_prefix) {
  if (line.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (FoldAscii(line[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool EqualsFolded(std::string_view line, std::string_view lower_text) {
  return line.size() == lower_text.size() && StartsWithFolded(line, lower_text);
}

std::string_view WithoutTrailingBlanks(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

bool IsSeparator(std::string_view line) {
  return line.size() >= 10 && line.find("----------") != std::string_view::npos;
}

// Whether a line may be a path or a property IsUnsafeMetadata looks for, by its first two
// letters alone (folded: a byte ORed with 0x20 is a lower-case letter only if it was a letter).
// Most lines of a listing are other properties ("Size", "Attributes", "Host OS"), and need no
// closer look, not even their trailing blanks trimmed.
bool MayMatter(std::string_view line) {
  if (line.size() < 2) return false;
  const unsigned first = static_cast<unsigned char>(line[0]) | 0x20u;
  const unsigned second = static_cast<unsigned char>(line[1]) | 0x20u;
  switch (first << 8 | second) {
    case 'p' << 8 | 'a':  // path
    case 's' << 8 | 'y':  // symbolic link
    case 'h' << 8 | 'a':  // hard link
    case 'r' << 8 | 'e':  // reparse, reparse point
    case 'a' << 8 | 'l':  // alternate stream
    case 'a' << 8 | 'n':  // anti
    case 'i' << 8 | 's':  // is anti
      return true;
    default:
      return false;
  }
}

// For a line MayMatter lets through. An empty value loses its blank after the equals sign when
// the line is trimmed, so only a property that names something matches.
bool IsUnsafeMetadata(std::string_view line) {
  static constexpr std::string_view kLinkPrefixes[] = {"symbolic link = ", "hard link = ",
                                                       "reparse = ", "reparse point = "};
  for (std::string_view prefix : kLinkPrefixes) {
    if (StartsWithFolded(line, prefix)) return true;
  }
  // 7-Zip names the anti-item property "Anti"; "Is Anti" is kept for any tool that spells it so.
  return EqualsFolded(line, "alternate stream = +") || EqualsFolded(line, "anti = +") ||
         EqualsFolded(line, "is anti = +");
}

// The listed entries as views into the buffer of their normal forms: open addressing over slots
// that carry the hash, so that the 100 000 entries of a large package cost no allocation each.
// A table of that size is far larger than the processor's caches, and a lookup would wait for
// memory once per entry: each entry is therefore staged first (its slot fetched in the
// background) and inserted when the next one is staged, a listing block later. Every path
// failure carries one reason, so finding a duplicate one entry late changes no result, as long as
// the last staged entry is inserted (Finish) before the listing is judged.
class EntrySet {
 public:
  EntrySet(const std::string& paths, std::size_t expected) : paths_(paths) {
    std::size_t capacity = 64;
    while (capacity < expected * 2) capacity *= 2;
    slots_.resize(capacity);
  }

  // False when the entry staged before this one was listed already, or when this one would be
  // one too many.
  bool Stage(std::size_t offset, std::size_t length) {
    if (!Finish() || size_ >= kMaxArchiveEntries) return false;
    const std::size_t hash = std::hash<std::string_view>()(View(offset, length));
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    staged_ = Slot{hash, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    ++size_;
    return true;
  }

  // Inserts the staged entry; false when it was listed already.
  bool Finish() {
    if (staged_.length == 0) return true;
    const Slot entry = staged_;
    staged_ = Slot{};
    if (inserted_ * 2 >= slots_.size()) Grow();
    Slot* slot = Probe(View(entry), entry.hash);
    if (slot->length != 0) return false;
    *slot = entry;
    ++inserted_;
    return true;
  }

  // Asked only after Finish.
  bool Contains(std::string_view entry) const {
    return const_cast<EntrySet*>(this)->Probe(entry, std::hash<std::string_view>()(entry))->length != 0;
  }

  // Staged entries included.
  std::size_t size() const { return size_; }

 private:
  // Normal forms are never empty, so a zero length marks a free slot.
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };

  std::string_view View(std::size_t offset, std::size_t length) const {
    return std::string_view(paths_.data() + offset, length);
  }
  std::string_view View(const Slot& slot) const { return View(slot.offset, slot.length); }

  // The slot holding entry, or the free slot where it belongs.
  Slot* Probe(std::string_view entry, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (slot.length == 0 || (slot.hash == hash && View(slot) == entry)) return &slot;
    }
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.length != 0) *Probe(View(slot), slot.hash) = slot;
    }
  }

  const std::string& paths_;
  std::vector<Slot> slots_;
  Slot staged_;
  std::size_t inserted_ = 0;
  std::size_t size_ = 0;
};

// Marker alternatives separated by '|'; an alternative that fails the name rules, the empty one
// included, makes the marker invalid unless an earlier alternative already matched.
bool CheckMarker(const std::string& marker, const EntrySet& entries, std::string* reason) {
  if (marker.empty()) {
    *reason = "required path marker is empty";
    return false;
  }
  std::string_view rest = marker;
  for (;;) {
    std::size_t bar = rest.find('|');
    std::string alternative;
    if (!NormaliseArchivePath(rest.substr(0, bar), &alternative)) {
      *reason = "required path marker is invalid";
      return false;
    }
    if (entries.Contains(alternative)) return true;
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  *reason = "required path missing: " + marker;
  return false;
}

}  // namespace

bool ScanArchiveListing(std::string_view listing, const std::vector<std::string>& required_markers,
                        const std::vector<std::string>& allowed_roots, std::string* reason) {
  const NormalisedRoots roots = NormaliseRoots(allowed_roots);
  // Every normal form is at most as long as its listed path, so the listing's size is enough for
  // all of them. Only the number of entries and whether a path is among them are ever asked.
  std::string paths;
  paths.reserve(listing.size());
  EntrySet seen(paths, std::min(kMaxArchiveEntries + 1, listing.size() / 256 + 16));
  bool separator_seen = false;
  bool unsafe_metadata = false;

  const bool walked = ForEachLine(listing, [&](std::string_view raw_line) {
    if (!separator_seen) {
      separator_seen = IsSeparator(WithoutTrailingBlanks(raw_line));
      return true;
    }
    if (!MayMatter(raw_line)) return true;
    const std::string_view line = WithoutTrailingBlanks(raw_line);
    if (StartsWithFolded(line, kPathPrefix)) {
      const std::size_t start = paths.size();
      if (!AppendNormalisedArchivePath(line.substr(kPathPrefix.size()), &paths)) return false;
      const std::size_t length = paths.size() - start;
      return IsEntryAllowedIn(std::string_view(paths.data() + start, length), roots) &&
             seen.Stage(start, length);
    }
    if (IsUnsafeMetadata(line)) unsafe_metadata = true;
    return true;
  });
  if (!walked) {
    *reason = kPathFailure;
    return false;
  }
  if (!seen.Finish()) {
    *reason = kPathFailure;
    return false;
  }
  if (unsafe_metadata) {
    *reason = "archive contains unsafe link/reparse metadata";
    return false;
  }
  if (!separator_seen || seen.size() == 0) {
    *reason = "archive listing contains no entries";
    return false;
  }
  for (const std::string& marker : required_markers) {
    if (!CheckMarker(marker, seen, reason)) return false;
  }
  return true;
}

}  // namespace vellmora
