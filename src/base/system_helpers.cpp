/*
 * Small system lookups on top of the platform layer. Each one turns a failed query or an answer
 * out of range into an empty result instead of an error, so callers only test for emptiness.
 */
#include "base/system_helpers.h"

#include <cstdio>

#include "base/path_helpers.h"
#include "platform/paths.h"

namespace vellmora {
namespace {

constexpr std::size_t kEnvironmentBufferUnits = 32768;

}  // namespace

std::wstring FormatGuid(const platform::Guid& guid, bool with_braces) {
  char text[40];
  // This prints exactly 38 characters: two braces, 32 hexadecimal digits and four hyphens. The
  // 40-byte buffer leaves room for the terminator.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  std::wstring formatted(text, text + 38);
  // substr(1, 36) drops the opening and closing brace.
  return with_braces ? formatted : formatted.substr(1, 36);
}

std::wstring NewGuidString(bool with_braces) {
  platform::Guid guid;
  if (platform::CoCreateGuid(&guid) != platform::kErrorSuccess) return {};
  return FormatGuid(guid, with_braces);
}

std::wstring ReadEnvironmentVariable(const std::wstring& name) {
  std::wstring value;
  if (platform::GetEnvironmentVariableW(name, &value) != platform::kErrorSuccess) return {};
  // A variable set to an empty value counts as unset. A value of 32,768 units or more is rejected,
  // the same limit the temporary directory uses.
  if (value.empty() || value.size() >= kEnvironmentBufferUnits) return {};
  return value;
}

Path OwnExecutablePath() { return platform::GetModuleFileNameW(); }

// From the system itself: an environment variable is the caller's to set, and an elevated tool
// run from a folder of its choosing would run anyone's program.
Path System32Dir() {
  Path system = platform::GetSystemDirectoryW();
  return IsAbsolutePath(system) ? system : Path();
}

Path RuntimeDirOf(const Path& directory) {
  return JoinPath(JoinPath(directory, L"Runtime"), L"Pellucador_kta5");
}

Path TemporaryDirectory() {
  Path temp = platform::GetTempPathW();
  // Same limit as for environment values: 32,768 units or more gives an empty path.
  if (temp.size() >= kEnvironmentBufferUnits) return {};
  return temp;
}

}  // namespace vellmora
