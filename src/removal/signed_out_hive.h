#pragma once
// The registry hive of a recorded user who is not signed in. Windows loads a user's hive under
// HKEY_USERS only while they are signed in; otherwise their keys are in NTUSER.DAT in their
// profile, where the uninstall reaches them by loading that file under a name of its own for as
// long as it needs it. The hive is unloaded on every path out, since a hive left loaded keeps the
// user from getting their own settings when they next sign in.

#include <memory>
#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
struct RecordedProfile;

class SignedOutHive {
 public:
  // Loads the profile's hive, which the system has not loaded, into *loaded; *hive_name is the
  // key below HKEY_USERS to work in. A user who signs in meanwhile has theirs loaded by the
  // system: *hive_name is then their SID and nothing is kept loaded. False when the hive could
  // not be reached (no privilege to load hives, a missing profile or hive file, a file in use by
  // something else); the log names the profile and the reason.
  static bool Load(InstallerEngine& engine, const RecordedProfile& profile,
                   std::wstring* hive_name, std::unique_ptr<SignedOutHive>* loaded);
  // Unloads it; a failure is a warning, and Windows lets the hive go when it restarts.
  ~SignedOutHive();
  SignedOutHive(const SignedOutHive&) = delete;
  SignedOutHive& operator=(const SignedOutHive&) = delete;

 private:
  SignedOutHive(InstallerEngine& engine, std::wstring name, std::string profile);

  InstallerEngine& engine_;
  std::wstring name_;
  std::string profile_;  // as the log names it
};

// "<profile path>" or "<profile path> (<SID>)", as the uninstall's log names a profile.
std::string DescribedProfile(const RecordedProfile& profile);

}  // namespace vellmora
