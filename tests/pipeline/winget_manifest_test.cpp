// The Windows package manager's manifest against the product it describes: winget finds the
// installed product by the uninstall entry the installer writes, starts the unattended installation
// with the silent switches, and reads the installer's exit codes by the manifest's list.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/run_modes.h"
#include "base/build_info.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "base/text.h"
#include "pipeline/pipeline_test.h"

namespace vellmora::testing {
namespace {

// A manifest's "key: value" lines, each under the path of the keys that hold it ("a.b"); list
// items ("- ") add no level, so every item's values share one path, in order.
using ManifestValues = std::vector<std::pair<std::string, std::string>>;

// Strips only spaces, not tabs; a line of spaces alone gives an empty string, and "  a b  " gives
// "a b".
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Keeps a stack of open keys with their indentation. A key with no value opens a level, and a key
// with a value is recorded under the dotted path of the open keys. "AppsAndFeaturesEntries:" at
// column 0 opens a level, and "- ProductCode: x" below it moves to column 2, giving
// "AppsAndFeaturesEntries.ProductCode".
ManifestValues ReadManifest(const std::string& name) {
  // A missing file fails the expectation and reads as no values, so every later One check on it
  // also fails.
  std::ifstream in(std::string(VELLMORA_WINGET_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  ManifestValues values;
  std::vector<std::pair<std::size_t, std::string>> holders;  // indentation, key
  std::string line;
  while (std::getline(in, line)) {
    // Cuts only at " #" with a leading space, so a '#' inside a value not preceded by a space is
    // kept.
    if (const std::size_t comment = line.find(" #"); comment != std::string::npos) {
      line.resize(comment);
    }
    if (Trimmed(line).empty() || Trimmed(line)[0] == '#') continue;
    std::size_t indent = line.find_first_not_of(' ');
    // Skipping the "- " marker gives the item's first key the same column as the item's following
    // keys, so they all share one holder stack.
    if (line.compare(indent, 2, "- ") == 0) indent += 2;
    const std::string entry = line.substr(indent);
    const std::size_t colon = entry.find(':');
    // Lines without a colon, such as bare list items, carry no key and are ignored.
    if (colon == std::string::npos) continue;
    while (!holders.empty() && holders.back().first >= indent) holders.pop_back();
    // Holders at this column or deeper have just been popped, so the path is the chain of keys
    // indented less than this line.
    std::string path;
    for (const auto& holder : holders) path += holder.second + ".";
    const std::string key = entry.substr(0, colon);
    const std::string value = Trimmed(entry.substr(colon + 1));
    // An empty value opens a mapping; the key itself is never recorded as a value.
    if (value.empty()) {
      holders.emplace_back(indent, key);
    } else {
      values.emplace_back(path + key, value);
    }
  }
  return values;
}

// Returns matches in file order, so parallel lists read from the same items line up by index.
std::vector<std::string> All(const ManifestValues& values, const std::string& path) {
  std::vector<std::string> found;
  for (const auto& [at, value] : values) {
    if (at == path) found.push_back(value);
  }
  return found;
}

// On zero matches this returns an empty string, so the caller's comparison still fails with both
// values shown.
std::string One(const ManifestValues& values, const std::string& path) {
  const std::vector<std::string> found = All(values, path);
  EXPECT_EQ(found.size(), 1u) << path;
  return found.empty() ? std::string() : found[0];
}

class WingetManifestTest : public PipelineTest {
 protected:
  void SetUp() override {
    REQUIRE_SIMULATED_MACHINE();
    PipelineTest::SetUp();
  }
  // A missing value fails the expectation and compares as an empty string.
  static std::string EntryValue(const wchar_t* name) {
    std::wstring value;
    EXPECT_TRUE(ReadRegistryString(RegistryRoot::kLocalMachine, kUninstallKey, name, &value))
        << ToUtf8(name);
    return ToUtf8(value);
  }
};

TEST_F(WingetManifestTest, ItsValuesAreThoseOfTheUninstallEntryAndTheCommandLine) {
  ASSERT_EQ(InstallProductFromFolder(), 0) << log_.NewText();
  const ManifestValues installer = ReadManifest("Ostrevin.Vellmora.installer.yaml");

  // The product code is the uninstall key's last component, the name winget looks up in Apps and
  // Features.
  const std::string product_code = ToUtf8(LastComponent(kUninstallKey));
  EXPECT_EQ(One(installer, "ProductCode"), product_code);
  EXPECT_EQ(One(installer, "AppsAndFeaturesEntries.ProductCode"), product_code);
  EXPECT_EQ(One(installer, "AppsAndFeaturesEntries.DisplayName"), EntryValue(L"DisplayName"));
  EXPECT_EQ(One(installer, "AppsAndFeaturesEntries.Publisher"), EntryValue(L"Publisher"));
  EXPECT_EQ(One(installer, "AppsAndFeaturesEntries.DisplayVersion"),
            EntryValue(L"DisplayVersion"));
  EXPECT_EQ(One(installer, "InstallerType"), "exe");
  EXPECT_EQ(One(installer, "Scope"), "machine");

  for (const char* mode : {"InstallerSwitches.Silent", "InstallerSwitches.SilentWithProgress"}) {
    EXPECT_EQ(ParseCommandLine(FromUtf8(One(installer, mode))).mode, RunMode::kInstallAll) << mode;
  }
  // winget removes the product with the entry's quiet command: the kept copy, unattended.
  const std::string quiet = EntryValue(L"QuietUninstallString");
  // The search starts at index 1 to pass the opening quote; everything after the closing quote is
  // parsed as the arguments.
  const std::size_t program_end = quiet.find('"', 1);
  ASSERT_NE(program_end, std::string::npos) << quiet;
  EXPECT_EQ(ParseCommandLine(FromUtf8(quiet.substr(program_end + 1))).mode, RunMode::kUninstall)
      << quiet;

  const std::vector<std::string> codes = All(installer, "ExpectedReturnCodes.InstallerReturnCode");
  const std::vector<std::string> responses = All(installer, "ExpectedReturnCodes.ReturnResponse");
  // Codes and responses share one path each, so they pair up by position only if every list item
  // has both.
  ASSERT_EQ(codes.size(), responses.size());
  std::set<std::pair<std::string, std::string>> listed;
  for (std::size_t i = 0; i < codes.size(); ++i) listed.emplace(codes[i], responses[i]);
  // Comparing as sets ignores order and merges duplicates; the manifest must list exactly these
  // three pairs.
  const std::set<std::pair<std::string, std::string>> expected = {
      {std::to_string(kExitBadUsage), "invalidParameter"},
      {"15", "invalidParameter"},   // a rejected drive
      {"170", "installInProgress"}, // another operation holds the machine
  };
  EXPECT_EQ(listed, expected);

  // All three manifest files must agree on the identifier and on the build's package release.
  for (const char* file : {"Ostrevin.Vellmora.yaml", "Ostrevin.Vellmora.installer.yaml",
                           "Ostrevin.Vellmora.locale.en-US.yaml"}) {
    const ManifestValues values = ReadManifest(file);
    EXPECT_EQ(One(values, "PackageIdentifier"), "Ostrevin.Vellmora") << file;
    EXPECT_EQ(One(values, "PackageVersion"), kPackageRelease) << file;
  }
  const ManifestValues locale = ReadManifest("Ostrevin.Vellmora.locale.en-US.yaml");
  EXPECT_EQ(One(locale, "Publisher"), EntryValue(L"Publisher"));
  EXPECT_EQ(One(locale, "PackageName"), EntryValue(L"DisplayName"));
}

}  // namespace
}  // namespace vellmora::testing
