#pragma once
// Access to Hyper-V for the user without elevation: membership of the local Hyper-V
// Administrators group (S-1-5-32-578).

#include <string>

namespace vellmora {

enum class HyperVGroupState {
  kAlreadyMember,  // the process token holds the group
  kAdded,          // the user is listed now (or already was), but the token has not got the group:
                   // it takes effect at the next logon
  kFailed,
};

// Adds the process token's user to the group unless the token holds it already. Logs nothing:
// the caller words the outcome. Run as LocalSystem, whose token says nothing of the person who
// will start the player, it is the user of console_user_sid who is added (already listed:
// kAlreadyMember); LocalSystem itself never is.
HyperVGroupState EnsureHyperVAdministratorsMembership(const std::wstring& console_user_sid = {});

}  // namespace vellmora
