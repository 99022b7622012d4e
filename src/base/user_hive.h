#pragma once
// Which hive HKEY_CURRENT_USER stands for in the product's registry work. Run by a person, it is
// their own. Run by a fleet tool as LocalSystem, HKEY_CURRENT_USER is the system's hive, which
// nobody signs in with: the per-user keys then belong in the hive of the user the installation is
// for, HKEY_USERS\<their SID>, and the uninstall visits the hive of every user it recorded.

#include <string>

#include "platform/registry.h"

namespace vellmora {

// From now on, HKEY_CURRENT_USER means HKEY_USERS\<sid>; an empty sid: the running user's own.
void UseUserHive(const std::wstring& sid);
// The SID set by UseUserHive; empty when HKEY_CURRENT_USER is the running user's own.
std::wstring UserHiveSid();

// The root and key a request for (root, sub_key) reaches: HKEY_CURRENT_USER goes to HKEY_USERS
// while a user's hive is in use; everything else is unchanged.
platform::RegistryRoot HiveRootOf(platform::RegistryRoot root, std::wstring* sub_key);

// UseUserHive for a scope, restoring the hive used before it.
class ScopedUserHive {
 public:
  explicit ScopedUserHive(const std::wstring& sid);
  ~ScopedUserHive();
  ScopedUserHive(const ScopedUserHive&) = delete;
  ScopedUserHive& operator=(const ScopedUserHive&) = delete;

 private:
  std::wstring previous_;
};

}  // namespace vellmora
