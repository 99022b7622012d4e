/*
 * Checks and normalises archive entry paths, first byte by byte through one lookup table and then
 * component by component, and tests normalised entries against a list of roots.
 * AppendNormalisedArchivePath writes the normal form straight into the caller's buffer and rolls
 * it back on refusal. NormaliseArchivePath wraps it for a single path. NormaliseRoots prepares the
 * roots once, so IsEntryAllowedIn can then be asked for each entry.
 */
#include "package/archive_path.h"

#include <array>
#include <string_view>

namespace vellmora {
namespace {

// Each byte's normal form ('\\' becomes '/', ASCII letters fold to lower case), or 0 for a byte
// that no accepted path holds: control bytes, every byte above 126 and what Windows forbids in
// names.
constexpr std::array<char, 256> kNormalBytes = [] {
  std::array<char, 256> table{};
  // Printable ASCII first maps to itself; the later loops zero the forbidden bytes and fold
  // letters, and every other byte stays 0. For example, "Bin\\App.EXE" becomes "bin/app.exe".
  for (int byte = 32; byte <= 126; ++byte) table[byte] = static_cast<char>(byte);
  for (char forbidden : std::string_view("\"*:<>?|")) table[static_cast<unsigned char>(forbidden)] = 0;
  for (int byte = 'A'; byte <= 'Z'; ++byte) table[byte] = static_cast<char>(byte - 'A' + 'a');
  table['\\'] = '/';
  return table;
}();

// Windows opens the device instead of a file for these stems, whatever the extension.
bool IsReservedDeviceStem(std::string_view stem) {
  // Only stems of 3, 4 or 6 bytes can match a name below, so every other length returns early.
  if (stem.size() < 3 || stem.size() == 5 || stem.size() > 6) return false;
  static constexpr std::array<std::string_view, 5> kNames = {"con", "prn", "aux", "nul", "clock$"};
  for (std::string_view name : kNames) {
    if (stem == name) return true;
  }
  return stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool IsAcceptableComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  // The stem runs up to the first dot, so "con.txt" and "com1.tar.gz" are refused, while
  // ".hidden", whose stem is empty, is not.
  return !IsReservedDeviceStem(component.substr(0, component.find('.')));
}

}  // namespace

bool AppendNormalisedArchivePath(std::string_view path, std::string* out) {
  if (path.empty() || path.size() > kMaxArchivePathBytes) return false;
  const std::size_t start = out->size();
  // The normal form is written in place, one byte per input byte, and the buffer is cut back to
  // start on any refusal.
  out->resize(start + path.size());
  char* normal = out->data() + start;
  for (std::size_t i = 0; i < path.size(); ++i) {
    normal[i] = kNormalBytes[static_cast<unsigned char>(path[i])];
    if (normal[i] == 0) {
      out->resize(start);
      return false;
    }
  }
  std::string_view result(out->data() + start, out->size() - start);
  // Only one trailing slash is dropped. "a/" gives "a", but "a//" keeps an empty last component
  // and is refused. A lone "/" is kept and then fails the leading-slash test.
  if (result.size() > 1 && result.back() == '/') result.remove_suffix(1);
  bool acceptable = result.front() != '/';
  for (std::string_view rest = result; acceptable;) {
    std::size_t slash = rest.find('/');
    acceptable = IsAcceptableComponent(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  out->resize(acceptable ? start + result.size() : start);
  return acceptable;
}

bool NormaliseArchivePath(std::string_view path, std::string* normalised) {
  std::string result;
  result.reserve(path.size());
  if (!AppendNormalisedArchivePath(path, &result)) return false;
  *normalised = std::move(result);
  return true;
}

NormalisedRoots NormaliseRoots(const std::vector<std::string>& roots) {
  NormalisedRoots normalised;
  normalised.reserve(roots.size());
  for (const std::string& root : roots) {
    std::string form;
    normalised.push_back(NormaliseArchivePath(root, &form) ? std::optional<std::string>(form)
                                                           : std::nullopt);
  }
  return normalised;
}

bool IsEntryAllowedIn(std::string_view entry, const NormalisedRoots& roots) {
  if (roots.empty()) return true;
  for (const std::optional<std::string>& normalised : roots) {
    // Roots are checked in order. Reaching one that failed the name rules refuses the entry,
    // whatever later roots hold.
    if (!normalised) return false;
    std::string_view root = *normalised;
    if (entry == root) return true;
    if (root == "package-manifest.json") continue;
    std::string_view shorter = root.size() < entry.size() ? root : entry;
    std::string_view longer = root.size() < entry.size() ? entry : root;
    // Either string may be the prefix: root "bin" admits "bin/app.exe", and root "bin/tools"
    // admits entry "bin". The slash test keeps "binary" out under "bin".
    if (shorter.size() < longer.size() && longer.substr(0, shorter.size()) == shorter &&
        longer[shorter.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool IsEntryAllowed(const std::string& entry, const std::vector<std::string>& roots) {
  return IsEntryAllowedIn(entry, NormaliseRoots(roots));
}

}  // namespace vellmora
