#include "engine/path_normalization.h"

#include <vector>

#include "base/byte_pattern_set.h"
#include "base/file_helpers.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/pe_checksum.h"
#include "base/plain_entries.h"
#include "base/progress_report.h"
#include "base/rewrite_windows.h"
#include "base/side_task.h"
#include "base/system_errors.h"
#include "base/text.h"
#include "engine/path_mapping.h"
#include "platform/files.h"

namespace vellmora {
namespace {

constexpr std::uint64_t kLargestRewrittenFile = 512ull << 20;

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsSkippedName(const std::wstring& lower_name) {
  return lower_name == L"kolvrt.dll" || lower_name == L"pellucador.conf" ||
         lower_name == L"qormetadata.json" ||
         (lower_name.rfind(L"installed-", 0) == 0 && EndsWith(lower_name, L"package-manifest.json"));
}

bool IsTextName(const std::wstring& lower_name) {
  for (const wchar_t* suffix :
       {L".conf", L".xml", L".json", L".kolv", L".in", L".ini", L".cfg", L".txt"}) {
    if (EndsWith(lower_name, suffix)) return true;
  }
  return lower_name.find(L".xml-") != std::wstring::npos ||
         lower_name.find(L".kolv-") != std::wstring::npos;
}

// XML files (the machine registry, VM definitions and their copies) take escaped values.
bool IsXmlName(const std::wstring& lower_name) {
  return lower_name.find(L".xml") != std::wstring::npos ||
         lower_name.find(L".kolv") != std::wstring::npos;
}

bool StartsWithMz(const platform::Path& path) {
  platform::UniqueHandle file;
  if (platform::CreateFileW(path, platform::kGenericRead, platform::kShareAll,
                            platform::kOpenExisting, platform::kAttributeNormal,
                            &file) != platform::kErrorSuccess) {
    return false;
  }
  char head[2] = {};
  std::uint32_t read = 0;
  return platform::ReadFile(file.Get(), head, 2, &read) == platform::kErrorSuccess && read == 2 &&
         head[0] == 'M' && head[1] == 'Z';
}

bool IsNotFound(platform::Win32Error error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// The same mapping with every inserted text XML-escaped, in the entry's own encoding.
PathMapping XmlEscaped(const PathMapping& mapping) {
  PathMapping escaped = mapping;
  for (PathMappingEntry& entry : escaped.entries) {
    const std::string value = EscapeXml(entry.to_text);
    if (value == entry.to_text) continue;
    if (entry.utf16) {
      const std::vector<std::uint8_t> units = ToUtf16LeBytes(FromUtf8(value), false);
      entry.to.assign(units.begin(), units.end());
    } else {
      entry.to = value;
    }
  }
  return escaped;
}

// Every from-text of the mapping, by entry: the one scan of a file looks for all of them at once.
BytePatternSet FromTexts(const PathMapping& mapping) {
  std::vector<std::string> texts;
  for (const PathMappingEntry& entry : mapping.entries) texts.push_back(entry.from);
  return BytePatternSet(std::move(texts));
}

// Applies the first `applied` entries to bytes in table order, each replacing all its occurrences
// in what the earlier ones left, and adds their count. False when a PE image holds a text whose
// replacement has another byte length.
bool ApplyMapping(const PathMapping& mapping, std::size_t applied, bool pe, std::string* bytes,
                  std::size_t* replacements) {
  for (std::size_t i = 0; i < applied; ++i) {
    const PathMappingEntry& mapped = mapping.entries[i];
    // A PE image keeps its layout: a text of another byte length cannot be put in its place.
    if (pe && mapped.ChangesLength() && bytes->find(mapped.from) != std::string::npos) return false;
    *replacements += ReplaceAllOccurrences(bytes, mapped.from, mapped.to);
  }
  return true;
}

// Appends where after differs from before (the same length, standing at offset at) as runs that
// end where a few bytes in a row are equal again: far less than the windows, for the follow-up's
// scan to look at again.
void AppendDifferences(std::string_view before, std::string_view after, std::size_t at,
                       std::vector<ByteRange>* runs) {
  constexpr std::size_t kEqualRun = 16;
  std::size_t i = 0;
  while (i < before.size()) {
    if (before[i] == after[i]) {
      ++i;
      continue;
    }
    std::size_t last = i;
    for (std::size_t j = i + 1; j < before.size() && j <= last + kEqualRun; ++j) {
      if (before[j] != after[j]) last = j;
    }
    runs->push_back({at + i, at + last + 1});
    i = last + 1;
  }
}

class Normalizer {
 public:
  Normalizer(InstallerEngine& engine, NormalizedFileFollowUp* follow_up)
      : engine_(engine),
        follow_up_(follow_up),
        mapping_(BuildPathMapping(engine.paths)),
        xml_mapping_(XmlEscaped(mapping_)),
        from_texts_(FromTexts(mapping_)),
        margin_(RewriteMargin(mapping_.entries.size(), from_texts_.longest())) {}

  bool IsolateRenamedFiles(const platform::Path& pf, const platform::Path& pd);
  // program_root: the directory is the program root, whose files the follow-up may take.
  bool RewriteTree(const platform::Path& directory, bool program_root);

 private:
  enum class Mapped { kUnchanged, kChanged, kFailed };

  bool RewriteFile(const platform::Path& path, const platform::DirectoryEntry& entry,
                   bool program_root);
  bool ReadIntoBuffer(const platform::Path& path) {
    return ReadWholeFile(path, &buffer_) ||
           Fail("Could not read a file while normalizing Vellmora paths: " + ToUtf8(path) + ".");
  }
  // with_follow_up: the follow-up scans the bytes too, and *changed gets where they may differ.
  Mapped MapFile(const platform::Path& path, const std::wstring& name, bool with_follow_up = false,
                 std::vector<ByteRange>* changed = nullptr);
  bool Fail(const std::string& line) {
    ReportLog(engine_, line);
    return false;
  }

  InstallerEngine& engine_;
  NormalizedFileFollowUp* const follow_up_;
  const PathMapping mapping_;
  const PathMapping xml_mapping_;
  const BytePatternSet from_texts_;  // the same in both mappings
  const std::size_t margin_;
  std::string buffer_;  // each file's bytes in turn, in storage kept from file to file
};

bool Normalizer::IsolateRenamedFiles(const platform::Path& pf, const platform::Path& pd) {
  const platform::Path legacy_runtime = JoinPath(pf, L"KolvRT.dll");
  const platform::Path isolated_runtime = JoinPath(pf, L"VLCore.dll");
  platform::Win32Error error = platform::kErrorSuccess;
  const std::uint32_t attributes = platform::GetFileAttributesW(isolated_runtime, &error);
  if (attributes == platform::kInvalidFileAttributes && !IsNotFound(error)) {
    return Fail("Could not inspect the isolated Vellmora runtime library (Windows error " +
                std::to_string(error) + ").");
  }
  const bool isolated_present = attributes != platform::kInvalidFileAttributes &&
                                (attributes & platform::kAttributeDirectory) == 0;
  if (!isolated_present) {
    if (!IsPlainFile(legacy_runtime)) {
      return Fail("The Vellmora runtime library is missing from the staged Engine.");
    }
    error = platform::CopyFileW(legacy_runtime, isolated_runtime, false);
    if (error != platform::kErrorSuccess) {
      return Fail("Could not isolate the Vellmora runtime library: " + SystemErrorText(error) + ".");
    }
    error = platform::DeleteFileW(legacy_runtime);
    if (error != platform::kErrorSuccess && !IsNotFound(error)) {
      ReportLog(engine_, "The protected legacy runtime was retained and will be ignored.");
    }
  }
  struct Isolated {
    platform::Path legacy;
    platform::Path isolated;
    const char* what;
  };
  const Isolated copies[] = {
      {JoinPath(pd, L"pellucador.conf"), JoinPath(pd, L"VellmoraOX.conf"), "host configuration"},
      {JoinPath(pd, L"Engine\\UserData\\QorMetaData.json"),
       JoinPath(pd, L"Engine\\UserData\\VlmMetaData.json"), "instance metadata"},
  };
  for (const Isolated& copy : copies) {
    if (IsPlainFile(copy.isolated)) continue;
    error = platform::CopyFileW(copy.legacy, copy.isolated, false);
    if (error != platform::kErrorSuccess) {
      return Fail(std::string("Could not isolate the Vellmora ") + copy.what + ": " +
                  SystemErrorText(error) + ".");
    }
  }
  return true;
}

bool Normalizer::RewriteTree(const platform::Path& directory, bool program_root) {
  std::vector<platform::DirectoryEntry> entries;
  const platform::Win32Error error = platform::ListDirectory(directory, &entries);
  if (error == platform::kErrorAccessDenied) {
    ReportLog(engine_, "Warning: a folder could not be opened while normalizing Vellmora paths "
                       "and was left as it is: " + ToUtf8(directory) + ".");
    return true;
  }
  if (error != platform::kErrorSuccess) {
    return Fail("Could not enumerate a configuration path: " + SystemErrorText(error));
  }
  for (const platform::DirectoryEntry& entry : entries) {
    const platform::Path path = JoinPath(directory, entry.name);
    // A link inside a staged root could make this elevated rewrite reach any file of the machine.
    if ((entry.status.attributes & platform::kAttributeReparsePoint) != 0) {
      return Fail("Refusing to normalize Vellmora paths through a reparse point: " +
                  ToUtf8(path) + ".");
    }
    if ((entry.status.attributes & platform::kAttributeDirectory) != 0) {
      if (!RewriteTree(path, false)) return false;
    } else if (!RewriteFile(path, entry, program_root)) {
      return false;
    }
  }
  return true;
}

bool Normalizer::RewriteFile(const platform::Path& path, const platform::DirectoryEntry& entry,
                             bool program_root) {
  const std::wstring name = ToLowerCase(entry.name);
  if (IsSkippedName(name)) return true;
  const bool text = IsTextName(name);
  // Only a file of another name needs a look at its first bytes before it is read.
  if (!text && !StartsWithMz(path)) return true;
  if (entry.status.size > kLargestRewrittenFile) return true;
  if (!ReadIntoBuffer(path)) return false;
  const bool followed = program_root && follow_up_ != nullptr && follow_up_->Takes(entry.name);
  std::vector<ByteRange> changed;
  Mapped mapped = MapFile(path, name, followed, &changed);
  if (mapped == Mapped::kFailed) return false;
  if (followed) {
    // The follow-up only adds to what normalisation does: a failure of the one write is
    // normalisation's own when normalisation had something to write, else the follow-up's.
    using Outcome = NormalizedFileFollowUp::Outcome;
    const Outcome outcome = follow_up_->Rewrite(entry.name, &buffer_, changed);
    if (outcome != Outcome::kDeclined) {
      if (outcome == Outcome::kUnchanged && mapped == Mapped::kUnchanged) {
        follow_up_->Check(entry.name, buffer_);
        follow_up_->Stored(entry.name, true);
        return true;
      }
      SideTask check([&] { follow_up_->Check(entry.name, buffer_); });
      const bool stored = ReplaceFileAtomically(path, buffer_);
      check.Join();
      follow_up_->Stored(entry.name, stored);
      if (!stored && mapped == Mapped::kChanged) {
        return Fail("Could not write a file while normalizing Vellmora paths: " + ToUtf8(path) +
                    ".");
      }
      return true;
    }
    if (mapped == Mapped::kUnchanged) return true;
    // The follow-up spoiled the normalised bytes; they are made again from the file.
    if (!ReadIntoBuffer(path)) return false;
    mapped = MapFile(path, name);
    if (mapped == Mapped::kFailed) return false;
  }
  if (mapped == Mapped::kUnchanged) return true;
  if (!ReplaceFileAtomically(path, buffer_)) {
    return Fail("Could not write a file while normalizing Vellmora paths: " + ToUtf8(path) + ".");
  }
  return true;
}

// Rewrites the bytes read into the buffer through the mapping, in memory; name is the file's name
// in lower case.
Normalizer::Mapped Normalizer::MapFile(const platform::Path& path, const std::wstring& name,
                                       bool with_follow_up, std::vector<ByteRange>* changed) {
  std::string& bytes = buffer_;
  const bool pe = bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
  const PathMapping& mapping = !pe && IsXmlName(name) ? xml_mapping_ : mapping_;
  std::size_t applied = mapping.entries.size();
  if (name == L"vlcore.dll") applied -= PathMapping::kRuntimeLibraryEntries;

  // One scan finds every place any entry's text stands; the entries then run in table order on
  // windows around those places only (see RewriteWindows), with the same outcome as over the file.
  std::vector<BytePatternSet::Match> matches;
  if (with_follow_up) {
    follow_up_->Scan(name, bytes, from_texts_, &matches);
  } else {
    from_texts_.FindAll(bytes, 0, bytes.size(), &matches);
  }
  std::vector<ByteRange> spans;
  for (const BytePatternSet::Match& match : matches) {
    if (match.pattern < applied) {
      spans.push_back({match.offset, match.offset + from_texts_.pattern(match.pattern).size()});
    }
  }
  if (spans.empty()) return Mapped::kUnchanged;
  const std::vector<ByteRange> windows = RewriteWindows(std::move(spans), margin_, 0, bytes.size());
  std::vector<std::string> rewritten;
  std::size_t replacements = 0;
  bool same_length = true;
  for (const ByteRange& window : windows) {
    std::string part = bytes.substr(window.begin, window.end - window.begin);
    if (!ApplyMapping(mapping, applied, pe, &part, &replacements)) {
      Fail("Refusing to resize an embedded PE path in " + ToUtf8(path) +
           ". The Engine package needs a fixed-size path mapping.");
      return Mapped::kFailed;
    }
    same_length = same_length && part.size() == window.end - window.begin;
    rewritten.push_back(std::move(part));
  }
  if (replacements == 0) return Mapped::kUnchanged;
  if (same_length) {
    // A PE image always gets here: its windows go back in place, without a second buffer.
    for (std::size_t k = 0; k < windows.size(); ++k) {
      if (changed != nullptr) {
        AppendDifferences(std::string_view(bytes).substr(windows[k].begin, rewritten[k].size()),
                          rewritten[k], windows[k].begin, changed);
      }
      bytes.replace(windows[k].begin, rewritten[k].size(), rewritten[k]);
    }
  } else {
    if (changed != nullptr) changed->assign(1, ByteRange{0, bytes.size()});
    std::string joined;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < windows.size(); ++k) {
      joined.append(bytes, copied, windows[k].begin - copied);
      joined += rewritten[k];
      copied = windows[k].end;
    }
    joined.append(bytes, copied, std::string::npos);
    bytes = std::move(joined);
  }
  if (pe) {
    const char* failure = nullptr;
    switch (UpdatePeChecksum(&bytes)) {
      case PeChecksumUpdate::kUpdated: break;
      case PeChecksumUpdate::kTruncated: failure = "A portable executable is truncated: "; break;
      case PeChecksumUpdate::kInvalidHeader:
        failure = "A portable executable has an invalid PE header: ";
        break;
      case PeChecksumUpdate::kNotCalculated:
        failure = "Could not calculate the PE checksum for ";
        break;
    }
    if (failure != nullptr) {
      Fail(failure + ToUtf8(path) + ".");
      return Mapped::kFailed;
    }
    if (changed != nullptr) {
      const std::size_t field = PeChecksumOffset(bytes);
      changed->push_back({field, field + 4});
    }
  }
  return Mapped::kChanged;
}

}  // namespace

bool NormalizeEnginePaths(InstallerEngine& engine, const platform::Path& staged_program_files,
                          const platform::Path& staged_program_data,
                          const platform::Path& staged_local_app_data,
                          NormalizedFileFollowUp* follow_up) {
  Normalizer normalizer(engine, follow_up);
  if (!normalizer.IsolateRenamedFiles(staged_program_files, staged_program_data)) return false;
  for (const platform::Path* staged_root :
       {&staged_program_files, &staged_program_data, &staged_local_app_data}) {
    const platform::Path& root = *staged_root;
    platform::FileStatus status;
    if (platform::GetFileStatus(root, &status) != platform::kErrorSuccess ||
        (status.attributes & platform::kAttributeDirectory) == 0) {
      continue;
    }
    if ((status.attributes & platform::kAttributeReparsePoint) != 0) {
      ReportLog(engine, "Refusing to normalize Vellmora paths through a reparse point: " +
                            ToUtf8(root) + ".");
      return false;
    }
    if (!normalizer.RewriteTree(root, staged_root == &staged_program_files)) return false;
  }
  return true;
}

bool IsEndpointProtectedTarget(bool enabled, const platform::Path& root,
                               const platform::Path& target) {
  if (!enabled) return false;
  static const std::wstring kLongPathPrefix = L"\\\\?\\";
  std::wstring base = LexicallyNormal(root);
  std::wstring path = LexicallyNormal(target);
  if (base.rfind(kLongPathPrefix, 0) == 0 && path.rfind(kLongPathPrefix, 0) == 0) {
    base.erase(0, kLongPathPrefix.size());
    path.erase(0, kLongPathPrefix.size());
  }
  base = ToLowerCase(WithoutTrailingSeparators(base));
  path = ToLowerCase(path);
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != L'\\') {
    return false;
  }
  const std::wstring relative = path.substr(base.size() + 1);
  for (const wchar_t* protected_target :
       {L"pellucador.conf", L"installed-engine-package-manifest.json",
        L"engine\\userdata\\qormetadata.json",
        L"engine\\pie64\\installed-instance-package-manifest.json"}) {
    if (relative == protected_target) return true;
  }
  return false;
}

}  // namespace vellmora
