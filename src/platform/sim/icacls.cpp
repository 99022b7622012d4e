/*
 * Simulates the icacls command against the sim's stored access lists. RunIcacls turns the
 * arguments into a Request through ParseRequest, ParseGrant and SidOfName. ApplyTree then applies
 * that Request to the target and, with /T, to every entry below it, following reparse points
 * through WhatTheToolActsOn. Each Apply reads the path's explicit access list, rewrites it by the
 * inheritance, reset and grant rules, and stores it back. Results are appended to output as text
 * lines, counts gather in a Tally, and the last failure's code becomes the return value.
 */
#include "platform/sim/icacls.h"

#include <cwctype>

#include "platform/files.h"
#include "platform/sim/access_control.h"
#include "platform/sim/path_mapping.h"
#include "platform/sim/text.h"
#include "platform/sim/tripwire.h"

namespace sim::internal {
namespace {

// One parsed grant: the SID the name resolved to, the OR of its rights letters and the OR of its
// inheritance flags.
struct Grant {
  std::wstring sid;
  std::uint32_t rights = 0;
  std::uint32_t flags = 0;
};

// Filled by ParseRequest; an inheritance of 0 means no /inheritance switch was given.
struct Request {
  std::wstring target;
  wchar_t inheritance = 0;  // 'e', 'd' or 'r'
  bool reset = false;
  bool replace_grants = false;
  std::vector<Grant> grants;
  bool recursive = false;
  bool continue_on_error = false;
  bool quiet = false;
};

// Lowercases each character with towlower, so switches and well-known names match in any case;
// ApplyTree also uses the result as its loop key.
std::wstring Lower(const std::wstring& text) {
  std::wstring lower = text;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

// A leading '*' hands the rest of the text to SidOf. Otherwise only the listed well-known names
// are recognised, in any case, with or without their domain prefix. Any other name gives an empty
// string, which ParseGrant treats as failure.
std::wstring SidOfName(const std::wstring& name) {
  if (!name.empty() && name[0] == L'*') return SidOf(name.substr(1));
  std::wstring lower = Lower(name);
  if (lower == L"system" || lower == L"nt authority\\system") return L"S-1-5-18";
  if (lower == L"administrators" || lower == L"builtin\\administrators") return L"S-1-5-32-544";
  if (lower == L"users" || lower == L"builtin\\users") return L"S-1-5-32-545";
  if (lower == L"everyone") return L"S-1-1-0";
  return {};
}

// "<who>:(OI)(CI)F", "<who>:RX", "<who>:(OI)(CI)(RX,W)".
bool ParseGrant(const std::wstring& text, Grant* grant) {
  // The last colon splits the name from the rights, so the name part may itself contain colons; a
  // colon at position 0 leaves no name.
  std::size_t colon = text.rfind(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  grant->sid = SidOfName(text.substr(0, colon));
  if (grant->sid.empty()) return false;
  std::wstring rest = text.substr(colon + 1);
  // Each pass takes one parenthesised item, or all the remaining text when it does not start with
  // '('. Example: "(OI)(CI)(RX,W)" yields OI, then CI, then "RX,W", which the rights branch splits
  // into RX and W.
  while (!rest.empty()) {
    std::wstring item;
    if (rest[0] == L'(') {
      std::size_t close = rest.find(L')');
      if (close == std::wstring::npos) return false;
      item = rest.substr(1, close - 1);
      rest = rest.substr(close + 1);
    } else {
      item = rest;
      rest.clear();
    }
    if (item == L"OI") {
      grant->flags |= kObjectInherit;
    } else if (item == L"CI") {
      grant->flags |= kContainerInherit;
    } else if (item == L"IO") {
      grant->flags |= kInheritOnly;
    } else if (item == L"NP") {
      grant->flags |= kNoPropagate;
    } else {
      // Anything that is not an inheritance flag is a comma-separated list of rights letters; one
      // unknown letter fails the whole grant.
      for (const std::wstring& right : Split(item, L',')) {
        if (right == L"F") {
          grant->rights |= kFullControl;
        } else if (right == L"M") {
          grant->rights |= kModify;
        } else if (right == L"RX") {
          grant->rights |= kReadExecute;
        } else if (right == L"R") {
          grant->rights |= kRead;
        } else if (right == L"W") {
          grant->rights |= kWrite;
        } else {
          return false;
        }
      }
    }
  }
  // Flags alone make no grant: "Users:(OI)(CI)" fails because no right was added.
  return grant->rights != 0;
}

// The first argument that is not a switch becomes the target, and a second one fails. *bad always
// holds the argument under examination, so a failure names it. It is cleared only once every
// argument has been accepted, so a failure for a missing target or a missing action names no
// argument.
bool ParseRequest(const std::vector<std::wstring>& arguments, Request* request, std::wstring* bad) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    std::wstring lower = Lower(argument);
    *bad = argument;
    if (lower.empty() || lower[0] != L'/') {
      if (!request->target.empty()) return false;
      request->target = argument;
    } else if (lower == L"/t") {
      request->recursive = true;
    } else if (lower == L"/c") {
      request->continue_on_error = true;
    } else if (lower == L"/q") {
      request->quiet = true;
    } else if (lower == L"/reset") {
      request->reset = true;
    } else if (lower.compare(0, 13, L"/inheritance:") == 0 && lower.size() == 14 &&
               (lower[13] == L'e' || lower[13] == L'd' || lower[13] == L'r')) {
      request->inheritance = lower[13];
    } else if (lower == L"/grant" || lower == L"/grant:r") {
      // A later /grant:r turns on replacement for every grant of the request, including grants
      // collected by an earlier /grant.
      request->replace_grants = lower == L"/grant:r";
      std::size_t first = i + 1;
      // Takes following arguments until one starts with '/', so the target must come before /grant
      // or after another switch. Example: in "/grant Users:R C:\x", "C:\x" is taken as a grant;
      // its name "C" maps to no SID, so parsing fails and names "C:\x".
      while (i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] != L'/') {
        Grant grant;
        *bad = arguments[i + 1];
        if (!ParseGrant(arguments[++i], &grant)) return false;
        request->grants.push_back(grant);
      }
      // If i did not move, /grant had no grant after it.
      if (i + 1 == first) return false;
    } else {
      return false;
    }
  }
  *bad = {};
  if (request->target.empty()) return false;
  // A request needs at least one action: /reset, an /inheritance switch or a grant.
  return request->reset || request->inheritance != 0 || !request->grants.empty();
}

// The existing explicit list is the base. /inheritance:d replaces it with the entries in effect
// now; 'd' and 'r' then protect the list, and 'e' unprotects it. /reset runs after that, so it
// empties and unprotects the list whatever /inheritance said. Grants are appended last.
platform::Win32Error Apply(const Request& request, const std::wstring& path) {
  CheckByPathChange("set_security", path);
  StoredAccessList list;
  platform::Win32Error error = ExplicitAccessList(path, &list);
  if (error != platform::kErrorSuccess) return error;
  if (request.inheritance == L'd') {
    // Copies what is inherited now into explicit entries before cutting the inheritance.
    AccessList effective;
    error = EffectiveAccessListOf(path, &effective);
    if (error != platform::kErrorSuccess) return error;
    list.entries.clear();
    for (AccessEntry entry : effective.entries) {
      entry.flags &= ~kInheritedAce;
      list.entries.push_back(entry);
    }
  }
  if (request.inheritance) list.protected_dacl = request.inheritance != L'e';
  if (request.reset) {
    list.entries.clear();
    list.protected_dacl = false;
  }
  for (const Grant& grant : request.grants) {
    if (request.replace_grants) {
      // Only allow entries for the SID are removed; deny entries for that SID stay.
      std::erase_if(list.entries, [&](const AccessEntry& entry) {
        return entry.allow && entry.sid == grant.sid;
      });
    }
    list.entries.push_back({grant.sid, grant.rights, grant.flags, true});
  }
  return StoreAccessList(path, list);
}

// Known codes get the system's message text; any other code shows its number, e.g. "Error 32.".
std::string MessageOf(platform::Win32Error error) {
  switch (error) {
    case platform::kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case platform::kErrorPathNotFound:
      return "The system cannot find the path specified.";
    case platform::kErrorAccessDenied:
      return "Access is denied.";
    default:
      return "Error " + std::to_string(error) + ".";
  }
}

// last_error stays 0 until a failure, so RunIcacls returns 0 when every path succeeded.
struct Tally {
  int processed = 0;
  int failed = 0;
  platform::Win32Error last_error = 0;
};

// Without /L the real tool acts on what a link points at, as the system opens a named path: a
// junction given as the target hands its target's access list over (and, with /T, its tree), and
// so does one met on the way down with /T.
std::wstring WhatTheToolActsOn(const std::wstring& path) {
  // Keeps the given path when its status cannot be read, when it is not a reparse point or when
  // MapPath fails. Otherwise it takes the Windows path of the mapped host location, and falls back
  // to the given path if that is empty.
  platform::FileStatus status;
  MappedPath mapped;
  if (platform::GetFileStatus(path, &status) != platform::kErrorSuccess ||
      !(status.attributes & platform::kAttributeReparsePoint) ||
      MapPath(path, &mapped) != platform::kErrorSuccess) {
    return path;
  }
  const std::wstring target = WindowsPathOfHost(mapped.host);
  return target.empty() ? path : target;
}

// False when the run must stop (an error without /C). entered holds the folders walked so far, so
// that a link back up the tree ends the descent instead of looping.
bool ApplyTree(const Request& request, const std::wstring& path, Tally* tally,
               std::string* output, std::vector<std::wstring>* entered) {
  // The path itself is handled first. A failure is reported, counted and stops descent below it;
  // returning continue_on_error ends the whole run unless /C was given.
  platform::Win32Error error = Apply(request, path);
  if (error != platform::kErrorSuccess) {
    *output += ToUtf8(path) + ": " + MessageOf(error) + "\r\n";
    ++tally->failed;
    tally->last_error = error;
    return request.continue_on_error;
  }
  ++tally->processed;
  // /Q suppresses only the per-file success lines; failure lines and the summary are still
  // written.
  if (!request.quiet) *output += "processed file: " + ToUtf8(path) + "\r\n";
  if (!request.recursive) return true;
  platform::FileStatus status;
  if (platform::GetFileStatus(path, &status) != platform::kErrorSuccess ||
      !(status.attributes & platform::kAttributeDirectory)) {
    return true;
  }
  // Folders are keyed by their lowercased path, so the same folder in another case counts as
  // already entered. The key is added before listing, so a link leading back to it is skipped.
  const std::wstring key = Lower(path);
  for (const std::wstring& walked : *entered) {
    if (walked == key) return true;
  }
  entered->push_back(key);
  std::vector<platform::DirectoryEntry> entries;
  // A folder that cannot be listed ends the descent silently; it has already been counted as
  // processed.
  if (platform::ListDirectory(path, &entries) != platform::kErrorSuccess) return true;
  for (const platform::DirectoryEntry& entry : entries) {
    // A separator is added only when the path does not already end in one, e.g. "C:\" plus "x"
    // gives "C:\x".
    std::wstring child = path + (path.back() == L'\\' ? L"" : L"\\") + entry.name;
    // A false from any child ends the walk at once, and the remaining siblings are skipped.
    if (!ApplyTree(request, WhatTheToolActsOn(child), tally, output, entered)) return false;
  }
  return true;
}

}  // namespace

int RunIcacls(const std::vector<std::wstring>& arguments, std::string* output) {
  Request request;
  std::wstring bad;
  // On a parse failure nothing but the message is written, and the message quotes the failing
  // argument when there is one.
  if (!ParseRequest(arguments, &request, &bad)) {
    *output +=
        bad.empty() ? "Invalid parameter\r\n" : "Invalid parameter \"" + ToUtf8(bad) + "\"\r\n";
    return platform::kErrorInvalidParameter;
  }
  Tally tally;
  std::vector<std::wstring> entered;
  // The return value of ApplyTree is not needed here: the summary is written either way, and the
  // tally holds the counts.
  ApplyTree(request, WhatTheToolActsOn(request.target), &tally, output, &entered);
  *output += "Successfully processed " + std::to_string(tally.processed) +
             " files; Failed processing " + std::to_string(tally.failed) + " files\r\n";
  // The exit code is the last failure's Win32 error, or 0 when there was none.
  return static_cast<int>(tally.last_error);
}

}  // namespace sim::internal
