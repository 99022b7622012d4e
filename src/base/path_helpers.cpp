#include "base/path_helpers.h"

#include <vector>

#include "base/text.h"
#include "platform/paths.h"

namespace vellmora {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// End of "server\share" starting at start (the two components of a UNC root name).
std::size_t EndOfServerShare(const Path& path, std::size_t start) {
  // Scans two separator-delimited components; for "\\srv\share\x" starting at 2 it returns 11, the
  // index of the separator after "share".
  std::size_t end = start;
  while (end < path.size() && !IsSeparator(path[end])) ++end;
  // With a server and no share, the whole rest of the path is the root name.
  if (end == path.size()) return end;
  ++end;
  while (end < path.size() && !IsSeparator(path[end])) ++end;
  return end;
}

// Length of the root name: "C:" (2), "\\?\C:" (6), "\\server\share" and "\\?\UNC\server\share".
std::size_t RootNameLength(const Path& path) {
  bool verbatim = path.size() >= 4 && path.compare(0, 4, L"\\\\?\\") == 0;
  std::size_t start = verbatim ? 4 : 0;
  // In "\\?\UNC\srv\share" the server and share begin at index 8, after the prefix and "UNC\".
  if (verbatim && path.size() >= 8 && EqualsIgnoringAsciiCase(path.substr(4, 4), L"UNC\\")) {
    return EndOfServerShare(path, 8);
  }
  if (path.size() >= start + 2 && IsDriveLetter(path[start]) && path[start + 1] == L':') {
    return start + 2;
  }
  // A verbatim path with neither a drive letter nor UNC keeps only the four-character prefix as
  // its root name.
  if (verbatim) return start;
  // Three leading separators are not a UNC name, so such a path gets no root name at all.
  if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    return EndOfServerShare(path, 2);
  }
  return 0;
}

// Root name plus every separator directly after it, so "C:\Games" gives 3 and a relative path
// gives 0.
std::size_t RootLength(const Path& path) {
  std::size_t length = RootNameLength(path);
  while (length < path.size() && IsSeparator(path[length])) ++length;
  return length;
}

}  // namespace

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

Path RootOf(const Path& path) { return path.substr(0, RootLength(path)); }

// "C:x" is drive-relative and a bare "C:" has nothing after its name, so neither is absolute.
bool IsAbsolutePath(const Path& path) {
  std::size_t name = RootNameLength(path);
  return name > 0 && name < path.size() && IsSeparator(path[name]);
}

Path JoinPath(const Path& base, const Path& name) {
  // An empty base gives name unchanged, with no leading separator added.
  if (base.empty()) return name;
  if (IsSeparator(base.back())) return base + name;
  return base + L"\\" + name;
}

Path ParentPath(const Path& path) {
  // The three loops drop trailing separators, then the last component, then the separators before
  // it, never passing the root; "C:\Games\" gives "C:\" and "C:\" stays "C:\".
  std::size_t root = RootLength(path);
  std::size_t end = path.size();
  while (end > root && IsSeparator(path[end - 1])) --end;
  while (end > root && !IsSeparator(path[end - 1])) --end;
  while (end > root && IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

Path LastComponent(const Path& path) {
  std::size_t root = RootLength(path);
  std::size_t end = path.size();
  while (end > root && IsSeparator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > root && !IsSeparator(path[begin - 1])) --begin;
  return path.substr(begin, end - begin);
}

Path LexicallyNormal(const Path& path) {
  std::size_t name_length = RootNameLength(path);
  Path root = path.substr(0, name_length);
  for (wchar_t& c : root) {
    if (c == L'/') c = L'\\';
  }
  std::size_t at = name_length;
  // Only a rooted path may drop a ".." that has nothing left to cancel; a relative path keeps it.
  bool rooted = at < path.size() && IsSeparator(path[at]);
  std::vector<Path> parts;
  bool trailing = false;
  while (at < path.size()) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // Reached only when everything left is separators.
    if (end == at) break;
    Path part = path.substr(at, end - at);
    // Records whether the last component was followed by a separator, so "a\b\" keeps its final
    // backslash.
    trailing = end < path.size();
    if (part == L".") {
      // A final "." or ".." names a directory, so "a\b\.." gives "a\".
      trailing = true;
    } else if (part == L"..") {
      // ".." cancels a preceding name but never a preceding "..", so "..\..\x" keeps both.
      if (!parts.empty() && parts.back() != L"..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      trailing = true;
    } else {
      parts.push_back(part);
    }
    at = end;
  }
  Path out = root;
  if (rooted) out += L'\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += L'\\';
    out += parts[i];
  }
  // A path reduced to its root gets no extra separator: "C:\a\.." gives "C:\".
  if (trailing && !parts.empty()) out += L'\\';
  return out;
}

Path WithoutTrailingSeparators(const Path& path) {
  Path out = path;
  while (out.size() > 3 && IsSeparator(out.back())) out.pop_back();
  return out;
}

std::wstring PathKey(const Path& path) {
  Path full;
  // On failure or an empty result the given path is used as is, so the key is then only lexical.
  if (platform::GetFullPathNameW(path, &full) != platform::kErrorSuccess || full.empty()) {
    full = path;
  }
  Path key = LexicallyNormal(full);
  // Stripping the verbatim prefix gives "\\?\C:\x" and "C:\x" the same key.
  if (key.size() >= 4 && key.compare(0, 4, L"\\\\?\\") == 0) key.erase(0, 4);
  for (wchar_t& c : key) {
    if (c == L'/') c = L'\\';
  }
  key = ToLowerCase(key);
  while (key.size() > 3 && key.back() == L'\\') key.pop_back();
  return key;
}

bool IsPathInside(const Path& path, const Path& directory) {
  std::wstring inner = PathKey(path);
  std::wstring outer = PathKey(directory);
  // A drive root's key already ends in its separator; doubling it would put nothing inside C:\.
  if (outer.empty() || outer.back() != L'\\') outer += L'\\';
  // The key must be strictly longer and start with outer plus a separator, so "c:\games2" is not
  // inside "c:\games" and no directory is inside itself.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace vellmora

