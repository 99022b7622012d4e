/*
 * Implements the platform's account and SID calls on the simulated machine. SIDs move between the
 * S-1-... text the sim keeps and the binary form callers hold: ParseSid and ConvertStringSidToSidW
 * build the bytes, and TextOf turns them back into text. Every call here that takes a Sid first
 * converts it with TextOf and fails with kErrorInvalidSid when it cannot. Token answers come from
 * the machine configuration (local_system, elevated, user) and the local groups file.
 * NetLocalGroupAddMembers changes that file only through ChangeLocalGroups, in a list kept apart
 * from the members at logon.
 */
#include "platform/accounts.h"

#include <cwctype>

#include "platform/sim/access_control.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/local_groups.h"
#include "platform/sim/machine.h"
#include "platform/sim/text.h"

namespace platform {
namespace {

constexpr const wchar_t* kEveryone = L"S-1-1-0";
constexpr const wchar_t* kAuthenticatedUsers = L"S-1-5-11";
constexpr const wchar_t* kAdministratorsGroup = L"S-1-5-32-544";

// "S-1-<authority>-<sub>..." with decimal numbers, at most 15 sub-authorities, as Windows parses.
bool ParseSid(const std::wstring& text, std::uint64_t* authority,
              std::vector<std::uint32_t>* subs) {
  // The S may be either case, but "-1-" (revision 1) is fixed, so at least four characters must
  // come before the first number.
  if (text.size() < 4 || std::towupper(text[0]) != L'S' || text.compare(1, 3, L"-1-") != 0) {
    return false;
  }
  std::vector<std::uint64_t> numbers;
  std::size_t position = 4;
  while (true) {
    std::size_t end = position;
    std::uint64_t value = 0;
    while (end < text.size() && std::iswdigit(text[end])) {
      value = value * 10 + static_cast<std::uint64_t>(text[end] - L'0');
      // Every number is capped at 48 bits, the authority's width, which also keeps the running
      // value from overflowing. Leading zeros pass, so "S-1-05-032" parses as S-1-5-32.
      if (value > 0xFFFFFFFFFFFFull) return false;
      ++end;
    }
    // An empty number fails here: "S-1--5", a trailing "-" and "S-1-" alone are all rejected.
    if (end == position) return false;
    numbers.push_back(value);
    if (end == text.size()) break;
    if (text[end] != L'-') return false;
    position = end + 1;
  }
  // The authority plus 1 to 15 sub-authorities; "S-1-5" alone, with no sub-authority, fails.
  if (numbers.size() < 2 || numbers.size() > 16) return false;
  *authority = numbers[0];
  subs->clear();
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFull) return false;
    subs->push_back(static_cast<std::uint32_t>(numbers[i]));
  }
  return true;
}

// The binary form: revision 1, the count, the authority big-endian in 6 bytes, then each
// sub-authority little-endian.
bool TextOf(const Sid& sid, std::wstring* text) {
  const std::vector<std::uint8_t>& b = sid.bytes;
  // Needs revision 1, at most 15 sub-authorities and exactly 8 + 4 × count bytes; S-1-5-32-544 has
  // two, so 16 bytes.
  if (b.size() < 8 || b[0] != 1 || b[1] > 15 || b.size() != 8 + 4u * b[1]) return false;
  std::uint64_t authority = 0;
  // Six bytes read most significant first: 00 00 00 00 00 05 gives authority 5.
  for (int i = 2; i < 8; ++i) authority = authority << 8 | b[i];
  std::wstring result = L"S-1-" + std::to_wstring(authority);
  for (std::size_t i = 0; i < b[1]; ++i) {
    const std::size_t at = 8 + 4 * i;
    // The top byte is widened before its 24-bit shift, so a byte of 0x80 or more does not land in
    // int's sign bit.
    const std::uint32_t value = static_cast<std::uint32_t>(b[at]) | b[at + 1] << 8 |
                                b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    result += L"-" + std::to_wstring(value);
  }
  *text = result;
  return true;
}

bool Lists(const std::vector<std::wstring>& sids, const std::wstring& sid) {
  for (const std::wstring& listed : sids) {
    if (sim::internal::EqualsIgnoringCase(listed, sid)) return true;
  }
  return false;
}

}  // namespace

Win32Error ConvertStringSidToSidW(const std::wstring& text, Sid* sid) {
  std::uint64_t authority = 0;
  std::vector<std::uint32_t> subs;
  if (!ParseSid(text, &authority, &subs)) return kErrorInvalidSid;
  Sid result;
  // Revision 1 and the sub-authority count, then the authority's low 48 bits big-endian, then each
  // sub-authority little-endian: the layout TextOf reads back.
  result.bytes = {1, static_cast<std::uint8_t>(subs.size())};
  for (int shift = 40; shift >= 0; shift -= 8) {
    result.bytes.push_back(static_cast<std::uint8_t>(authority >> shift));
  }
  for (std::uint32_t value : subs) {
    for (int shift = 0; shift < 32; shift += 8) {
      result.bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  *sid = std::move(result);
  return kErrorSuccess;
}

Win32Error ConvertSidToStringSidW(const Sid& sid, std::wstring* text) {
  return TextOf(sid, text) ? kErrorSuccess : kErrorInvalidSid;
}

Win32Error GetTokenUser(Sid* user) {
  // ProcessUserSid answers, so on a LocalSystem machine this is LocalSystem, not the configured
  // user.
  return ConvertStringSidToSidW(sim::internal::ProcessUserSid(), user);
}

Win32Error GetTokenUserOf(const UniqueHandle& token, Sid* user) {
  const auto object = sim::internal::TokenOf(token);
  // A handle that names no token object fails with kErrorInvalidHandle.
  if (!object) return kErrorInvalidHandle;
  return ConvertStringSidToSidW(object->user_sid, user);
}

// The token is the machine user's logon token: the user, Everyone, Authenticated Users, and each
// local group the user was a member of at logon; Administrators only while elevated (the filtered
// token of UAC holds it for deny only).
Win32Error CheckTokenMembership(const Sid& group, bool* is_member) {
  std::wstring sid;
  if (!TextOf(group, &sid)) return kErrorInvalidSid;
  // LocalSystem's answer never consults the local groups, and its own SID is compared
  // case-sensitively.
  if (sim::internal::Config()->local_system) {
    // LocalSystem's token: itself, Everyone, Authenticated Users and Administrators.
    *is_member = sid == sim::internal::ProcessUserSid() || sid == kEveryone ||
                 sid == kAuthenticatedUsers || sid == kAdministratorsGroup;
    return kErrorSuccess;
  }
  const std::wstring user = sim::internal::UserSid();
  bool member = sim::internal::EqualsIgnoringCase(sid, user) || sid == kEveryone ||
                sid == kAuthenticatedUsers;
  // Administrators is looked up in the local groups only while elevated, so it stays false for a
  // listed member otherwise. Only members at logon count here; added_since_logon is not read.
  if (!member && (sid != kAdministratorsGroup || sim::internal::Config()->elevated)) {
    for (const sim::LocalGroup& local : sim::internal::ReadLocalGroups()) {
      if (sim::internal::EqualsIgnoringCase(local.sid, sid) && Lists(local.members, user)) {
        member = true;
      }
    }
  }
  *is_member = member;
  return kErrorSuccess;
}

Win32Error LookupAccountSidW(const Sid& sid, std::wstring* name, std::wstring* domain) {
  std::wstring text;
  if (!TextOf(sid, &text)) return kErrorInvalidSid;
  // The machine user gets the configured name. Local groups get BUILTIN under S-1-5-32 and the
  // machine's name otherwise. Authenticated Users and any other unknown SID give kErrorNoneMapped.
  if (sim::internal::EqualsIgnoringCase(text, sim::internal::UserSid())) {
    *name = sim::internal::FromUtf8(sim::internal::Config()->user);
    *domain = L"VELLMORA-PC";
    return kErrorSuccess;
  }
  if (text == kEveryone) {
    *name = L"Everyone";
    domain->clear();
    return kErrorSuccess;
  }
  for (const sim::LocalGroup& group : sim::internal::ReadLocalGroups()) {
    if (sim::internal::EqualsIgnoringCase(group.sid, text)) {
      *name = group.name;
      *domain = text.rfind(L"S-1-5-32-", 0) == 0 ? L"BUILTIN" : L"VELLMORA-PC";
      return kErrorSuccess;
    }
  }
  return kErrorNoneMapped;
}

Win32Error NetLocalGroupAddMembers(const std::wstring& group_name, const Sid& member) {
  std::wstring sid;
  if (!TextOf(member, &sid)) return kErrorInvalidSid;
  // An unreadable SID fails before the elevation check, and only the machine's own user may be
  // added; any other SID gives kErrorNoSuchMember.
  if (!sim::internal::Config()->elevated) return kErrorAccessDenied;
  if (!sim::internal::EqualsIgnoringCase(sid, sim::internal::UserSid())) return kErrorNoSuchMember;
  // Stays group-not-found unless a group name matches, compared case-insensitively.
  Win32Error result = kNerrGroupNotFound;
  sim::internal::ChangeLocalGroups([&](std::vector<sim::LocalGroup>* groups) {
    for (sim::LocalGroup& group : *groups) {
      if (!sim::internal::EqualsIgnoringCase(group.name, group_name)) continue;
      // Only the first group with that name is changed. A SID already listed, at logon or since,
      // gives kErrorMemberInAlias and is not added again.
      if (Lists(group.members, sid) || Lists(group.added_since_logon, sid)) {
        result = kErrorMemberInAlias;
      } else {
        group.added_since_logon.push_back(sid);
        result = kErrorSuccess;
      }
      return;
    }
  });
  return result;
}

}  // namespace platform
