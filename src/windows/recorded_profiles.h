#pragma once
// The users whose profile and hive got the per-user parts of the installation (the player's
// folder under LocalAppData, the shortcuts, the HKEY_CURRENT_USER keys). Each is recorded under
// the product key as UserProfiles\<SID>, before any of those parts is written, so that the
// uninstall finds every one of them whoever runs it: the user, another administrator, or a fleet
// tool as LocalSystem with nobody signed in.

#include <string>
#include <vector>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
struct InstallPaths;

struct RecordedProfile {
  std::wstring sid;
  platform::Path profile;
  platform::Path local_app_data;
  platform::Path desktop;
  platform::Path start_menu_folder;  // Programs\Vellmora
};

// The per-user part of the engine's paths.
RecordedProfile ProfileOf(const InstallPaths& paths);
// Writes the engine's user under the product key; false (with the registry helpers' line) when
// it could not.
bool RecordUserProfile(InstallerEngine& engine);
// Every recorded user whose record is complete: a SID and four absolute paths.
std::vector<RecordedProfile> ReadRecordedProfiles();

}  // namespace vellmora
