#include "package/archive_path.h"

#include <array>
#include <string_view>

namespace vellmora {
namespace {

bool IsForbiddenByte(unsigned char byte) {
  if (byte < 32 || byte > 126) return true;
  switch (byte) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return false;
  }
}

// Windows opens the device instead of a file for these stems, whatever the extension.
bool IsReservedDeviceStem(std::string_view stem) {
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
  return !IsReservedDeviceStem(component.substr(0, component.find('.')));
}

}  // namespace

bool AppendNormalisedArchivePath(std::string_view path, std::string* out) {
  if (path.empty() || path.size() > kMaxArchivePathBytes) return false;
  const std::size_t start = out->size();
  for (unsigned char byte : path) {
    if (IsForbiddenByte(byte)) {
      out->resize(start);
      return false;
    }
    if (byte == '\\') byte = '/';
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    out->push_back(static_cast<char>(byte));
  }
  std::string_view result(out->data() + start, out->size() - start);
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
    if (!normalised) return false;
    std::string_view root = *normalised;
    if (entry == root) return true;
    if (root == "package-manifest.json") continue;
    std::string_view shorter = root.size() < entry.size() ? root : entry;
    std::string_view longer = root.size() < entry.size() ? entry : root;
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
