/*
 * Records the engine's current user as a subkey named by its SID under the machine-wide profiles
 * key, holding four path values, and reads all such subkeys back. The kValues table pairs each
 * value name with the RecordedProfile member it fills, so writing and reading walk the same four
 * entries. Reading keeps only SID-shaped subkey names and drops any record with a missing or
 * non-absolute path.
 */
#include "windows/recorded_profiles.h"

#include "base/install_paths.h"
#include "base/installer_engine.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"

namespace vellmora {
namespace {

constexpr const wchar_t* kProfilesKey = L"UserProfiles";

struct ProfileValue {
  const wchar_t* name;
  // Pointer to member: profile.*field picks the Path this value stores, so one loop serves all
  // four.
  platform::Path RecordedProfile::*field;
};
constexpr ProfileValue kValues[] = {
    {L"Profile", &RecordedProfile::profile},
    {L"LocalAppData", &RecordedProfile::local_app_data},
    {L"Desktop", &RecordedProfile::desktop},
    {L"StartMenuFolder", &RecordedProfile::start_menu_folder},
};

std::wstring ProfilesKey() { return std::wstring(kProductKey) + L"\\" + kProfilesKey; }

std::wstring ProfileKey(const std::wstring& sid) { return ProfilesKey() + L"\\" + sid; }

// A SID as Windows writes it, and nothing a key path could be bent with.
bool LooksLikeSid(const std::wstring& text) {
  // At least one character must follow "S-1-", and after it only digits and dashes: "S-1-5-18"
  // passes, while "S-1-" and "S-1-5\x" fail, so no backslash reaches the subkey path.
  if (text.size() < 5 || text.compare(0, 4, L"S-1-") != 0) return false;
  for (wchar_t c : text.substr(4)) {
    if (!(c == L'-' || (c >= L'0' && c <= L'9'))) return false;
  }
  return true;
}

std::vector<std::wstring> RecordedSids() {
  std::vector<std::wstring> sids;
  platform::RegistryKey key;
  if (OpenRegistryKey(RegistryRoot::kLocalMachine, ProfilesKey(),
                      platform::kKeyQueryValue | platform::kKeyEnumerateSubKeys |
                          ViewMaskOf(RegistryRoot::kLocalMachine),
                      &key) != platform::kErrorSuccess) {
    // A key that cannot be opened gives an empty list rather than an error.
    return sids;
  }
  std::wstring name;
  for (std::uint32_t index = 0;
       platform::RegEnumKeyExW(key, index, 256, &name) == platform::kErrorSuccess; ++index) {
    if (LooksLikeSid(name)) sids.push_back(name);
  }
  return sids;
}

}  // namespace

RecordedProfile ProfileOf(const InstallPaths& paths) {
  return {paths.user_sid, paths.user_profile, paths.local_app_data, paths.desktop,
          paths.start_menu_folder};
}

bool RecordUserProfile(InstallerEngine& engine) {
  const RecordedProfile profile = ProfileOf(engine.paths);
  if (!LooksLikeSid(profile.sid)) return false;
  const std::wstring key = ProfileKey(profile.sid);
  bool all = true;
  for (const ProfileValue& value : kValues) {
    // Putting the write before "&& all" makes every value be attempted even after a failure; the
    // result is false if any one failed.
    all = WriteRegistryString(RegistryRoot::kLocalMachine, key.c_str(), value.name,
                              profile.*value.field) &&
          all;
  }
  return all;
}

std::vector<RecordedProfile> ReadRecordedProfiles() {
  std::vector<RecordedProfile> profiles;
  for (const std::wstring& sid : RecordedSids()) {
    RecordedProfile profile{sid, {}, {}, {}, {}};
    const std::wstring key = ProfileKey(sid);
    bool complete = true;
    for (const ProfileValue& value : kValues) {
      platform::Path path;
      // After the first failure, short-circuiting skips the later reads, leaving those fields
      // empty in a record that is then dropped.
      complete = complete &&
                 ReadRegistryString(RegistryRoot::kLocalMachine, key.c_str(), value.name, &path) &&
                 IsAbsolutePath(path);
      profile.*value.field = path;
    }
    if (complete) profiles.push_back(std::move(profile));
  }
  return profiles;
}

}  // namespace vellmora
