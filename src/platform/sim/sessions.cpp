/*
 * Reports the session and console token of the simulated process: a local-system process is in
 * session 0, any other in the console session.
 */
#include "platform/sessions.h"

#include "platform/sim/access_control.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"

namespace platform {
namespace {

// Session 1 is the console's, where the machine's user signs in.
constexpr std::uint32_t kConsoleSession = 1;

}  // namespace

Win32Error GetCurrentProcessSessionId(std::uint32_t* session_id) {
  *session_id = sim::internal::Config()->local_system ? 0 : kConsoleSession;
  return kErrorSuccess;
}

Win32Error QueryConsoleUserToken(UniqueHandle* token) {
  const auto config = sim::internal::Config();
  // A console token is given only to local system, and only while the console user is signed in.
  if (!config->local_system) return kErrorPrivilegeNotHeld;
  if (!config->console_signed_in) return kErrorNoToken;
  auto object = std::make_shared<sim::internal::TokenObject>();
  object->user_sid = sim::internal::UserSid();
  *token = UniqueHandle(sim::internal::AddHandle(std::move(object)));
  return kErrorSuccess;
}

}  // namespace platform
