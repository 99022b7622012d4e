/*
 * Builds the ordered table of byte replacements for a staged Engine, and provides the escaping and
 * replace-all helpers that it and its callers use. BuildPathMapping turns the installation paths
 * into UTF-8 text and, through Utf16Le, into UTF-16LE bytes. Each entry keeps its UTF-8
 * replacement text alongside so it can be escaped later. ReplaceAllOccurrences applies one entry
 * to one buffer.
 */
#include "engine/path_mapping.h"

#include "base/text.h"

namespace vellmora {
namespace {

constexpr const char* kLegacyInstallDir = "C:\\Program Files\\Pellucador_kta5";
constexpr const char* kLegacyDataDir = "C:\\ProgramData\\Pellucador_kta5";

std::string Utf16Le(const std::string& utf8) {
  // Code units come in little-endian byte order with no terminator, so the result matches the same
  // text inside a longer UTF-16 string.
  const std::vector<std::uint8_t> units = ToUtf16LeBytes(FromUtf8(utf8), false);
  return std::string(units.begin(), units.end());
}

}  // namespace

std::string EscapeBackslashes(const std::string& text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    // Only backslash bytes are doubled, so C:\Users becomes C:\\Users. UTF-8 multi-byte sequences
    // never contain that byte and pass through unchanged.
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return doubled;
}

std::string EscapeXml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\'': escaped += "&apos;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

PathMapping BuildPathMapping(const InstallPaths& paths) {
  const std::string install_dir = ToUtf8(paths.InstallDir());
  const std::string data_dir = ToUtf8(paths.DataDir());
  const std::string profile = ToUtf8(paths.user_profile);
  PathMapping mapping;
  auto add = [&](bool utf16, const std::string& from, const std::string& to) {
    PathMappingEntry entry;
    entry.utf16 = utf16;
    entry.from = utf16 ? Utf16Le(from) : from;
    entry.to = utf16 ? Utf16Le(to) : to;
    entry.to_text = to;
    mapping.entries.push_back(std::move(entry));
  };
  // Full legacy paths come before the bare folder name. If Pellucador_kta5 were replaced first,
  // the install path would already end in \Vellmora, and the entry that maps it to the real
  // install folder would never match.
  add(false, kLegacyInstallDir, install_dir);
  add(false, kLegacyDataDir, data_dir);
  // The doubled forms match JSON text, where the plain path never appears as written.
  add(false, EscapeBackslashes(kLegacyInstallDir), EscapeBackslashes(install_dir));
  add(false, EscapeBackslashes(kLegacyDataDir), EscapeBackslashes(data_dir));
  add(false, "__OSTREVIN_USERPROFILE__", profile);
  add(false, "__OSTREVIN_USERPROFILE_ESCAPED__", EscapeBackslashes(profile));
  add(false, "Pellucador_kta5", "Vellmora");
  add(false, "DO-Rarari_kta5", "DO-Rarari_ovm5");
  add(false, "_vlm5", "_ovm5");
  // The UTF-16LE entries cover only the folders, names and tag; the profile tokens and doubled
  // paths exist in UTF-8 form alone.
  add(true, kLegacyInstallDir, install_dir);
  add(true, kLegacyDataDir, data_dir);
  add(true, "Pellucador_kta5", "Vellmora");
  add(true, "DO-Rarari_kta5", "DO-Rarari_ovm5");
  add(true, "_vlm5", "_ovm5");
  const char* renamed[][2] = {{"pellucador.conf", "VellmoraOX.conf"},
                              {"QorMetaData.json", "VlmMetaData.json"},
                              {"KolvRT.dll", "VLCore.dll"}};
  // Each rename is added in both encodings, so the KolvRT.dll pair always ends the table, as
  // kRuntimeLibraryEntries requires.
  for (const auto& pair : renamed) {
    add(false, pair[0], pair[1]);
    add(true, pair[0], pair[1]);
  }
  return mapping;
}

std::size_t ReplaceAllOccurrences(std::string* bytes, const std::string& from,
                                  const std::string& to) {
  // An empty pattern counts as no hit. When nothing matches, the buffer is left untouched and
  // nothing is allocated.
  if (from.empty()) return 0;
  std::size_t position = bytes->find(from);
  if (position == std::string::npos) return 0;
  // One pass into a new buffer: a file of hundreds of MiB with many hits stays linear.
  std::string result;
  result.reserve(bytes->size());
  std::size_t count = 0;
  std::size_t copied = 0;
  while (position != std::string::npos) {
    // In "x_vlm5_vlm5", replacing "_vlm5" by "_ovm5" finds hits at offsets 1 and 6, giving
    // "x_ovm5_ovm5" and a count of 2. Each search resumes in the original bytes, so inserted text
    // is never searched.
    result.append(*bytes, copied, position - copied);
    result += to;
    copied = position + from.size();
    ++count;
    position = bytes->find(from, copied);
  }
  result.append(*bytes, copied, std::string::npos);
  *bytes = std::move(result);
  return count;
}

}  // namespace vellmora
