/*
 * Holds which user's hive HKEY_CURRENT_USER stands for in one process-wide, mutex-guarded SID.
 * HiveRootOf reads it on each request, and ScopedUserHive sets it for a scope and restores the
 * previous one.
 */
#include "base/user_hive.h"

#include <mutex>

namespace vellmora {
namespace {

struct HiveChoice {
  std::mutex lock;
  std::wstring sid;
};

HiveChoice& Choice() {
  // Never freed, so the choice is still there for code that runs during static destruction.
  static HiveChoice* choice = new HiveChoice;
  return *choice;
}

}  // namespace

void UseUserHive(const std::wstring& sid) {
  std::lock_guard<std::mutex> guard(Choice().lock);
  Choice().sid = sid;
}

std::wstring UserHiveSid() {
  std::lock_guard<std::mutex> guard(Choice().lock);
  return Choice().sid;
}

platform::RegistryRoot HiveRootOf(platform::RegistryRoot root, std::wstring* sub_key) {
  if (root != platform::RegistryRoot::kCurrentUser) return root;
  const std::wstring sid = UserHiveSid();
  if (sid.empty()) return root;
  *sub_key = sub_key->empty() ? sid : sid + L"\\" + *sub_key;
  return platform::RegistryRoot::kUsers;
}

ScopedUserHive::ScopedUserHive(const std::wstring& sid) : previous_(UserHiveSid()) {
  UseUserHive(sid);
}

ScopedUserHive::~ScopedUserHive() { UseUserHive(previous_); }

}  // namespace vellmora
