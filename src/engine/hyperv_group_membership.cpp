/*
 * Puts a user into the local Hyper-V Administrators group, found by its well-known SID: the named
 * console user, or the process's own token user when the SID is empty.
 */
#include "engine/hyperv_group_membership.h"

#include <string>

#include "platform/accounts.h"

namespace vellmora {

HyperVGroupState EnsureHyperVAdministratorsMembership(const std::wstring& console_user_sid) {
  using platform::kErrorSuccess;
  const bool for_console_user = !console_user_sid.empty();
  platform::Sid user;
  if ((for_console_user ? platform::ConvertStringSidToSidW(console_user_sid, &user)
                        : platform::GetTokenUser(&user)) != kErrorSuccess) {
    return HyperVGroupState::kFailed;
  }
  platform::Sid group;
  if (platform::ConvertStringSidToSidW(platform::kHyperVAdministratorsSid, &group) !=
      kErrorSuccess) {
    return HyperVGroupState::kFailed;
  }
  bool member = false;
  // Membership is checked beforehand only for the process's token, so for a console user the add
  // is always tried.
  if (!for_console_user && platform::CheckTokenMembership(group, &member) != kErrorSuccess) {
    return HyperVGroupState::kFailed;
  }
  if (member) return HyperVGroupState::kAlreadyMember;
  // The group's name is localised ("Administradores do Hyper-V"), and the add goes by name.
  std::wstring name;
  std::wstring domain;
  if (platform::LookupAccountSidW(group, &name, &domain) != kErrorSuccess) {
    return HyperVGroupState::kFailed;
  }
  const platform::Win32Error added = platform::NetLocalGroupAddMembers(name, user);
  // For a console user, an existing membership only shows up here, as the add's refusal.
  if (for_console_user && added == platform::kErrorMemberInAlias) {
    return HyperVGroupState::kAlreadyMember;
  }
  // For the token user, a member-in-alias answer still counts as kAdded.
  return added == kErrorSuccess || added == platform::kErrorMemberInAlias
             ? HyperVGroupState::kAdded
             : HyperVGroupState::kFailed;
}

}  // namespace vellmora
