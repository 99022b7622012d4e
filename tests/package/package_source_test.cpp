/*
 * Checks how the package-source option is parsed and how a package is fetched from a folder.
 * ParsePackageSource turns the option text into a kind and a location. The copy fixture passes
 * that result to FetchPackage together with the published URL, whose file name is looked up in a
 * folder source. It then checks the staged copy, the progress bar and the log lines.
 */
#include "package/package_source.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "package/package_test.h"
#include "platform/files.h"

namespace vellmora::testing {
namespace {

using Kind = PackageSource::Kind;

struct SourceCase {
  const wchar_t* option;
  Kind kind;
  const wchar_t* location;
};

TEST(PackageSourceTest, TheOptionNamesAFolderAnHttpsUrlOrNothingUsable) {
  // Trailing separators are dropped except on a drive root such as E:\, and an https scheme is
  // recognised in any letter case. http, https without a host, a query string, a bare name and
  // empty text are all unusable, and their location keeps the text exactly as given.
  const SourceCase cases[] = {
      {L"E:\\Packages", Kind::kFolder, L"E:\\Packages"},
      {L"E:\\Packages\\", Kind::kFolder, L"E:\\Packages"},
      {L"E:\\", Kind::kFolder, L"E:\\"},
      {L"\\\\server\\share\\vellmora", Kind::kFolder, L"\\\\server\\share\\vellmora"},
      {L"https://mirror.example:8443/3.9.1.1/", Kind::kHttpsUrl,
       L"https://mirror.example:8443/3.9.1.1"},
      {L"HTTPS://mirror.example", Kind::kHttpsUrl, L"HTTPS://mirror.example"},
      {L"http://mirror.example/3.9.1.1", Kind::kUnusable, L"http://mirror.example/3.9.1.1"},
      {L"https://", Kind::kUnusable, L"https://"},
      {L"https:///3.9.1.1", Kind::kUnusable, L"https:///3.9.1.1"},
      {L"https://mirror.example/?token=1", Kind::kUnusable, L"https://mirror.example/?token=1"},
      {L"Packages", Kind::kUnusable, L"Packages"},
      {L"", Kind::kUnusable, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.option));
    PackageSource source = ParsePackageSource(std::wstring(c.option));
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_EQ(source.location, c.location);
  }
  // No option at all means the package host. An empty option is unusable instead.
  EXPECT_EQ(ParsePackageSource(std::nullopt).kind, Kind::kPackageHost);
}

class PackageCopyTest : public PackageTest {
 protected:
  void SetUp() override {
    folder_ = machine_.In(L"Packages");
    staging_ = machine_.In(L"Staging");
    ASSERT_TRUE(MakeTestDirectories(folder_));
    ASSERT_TRUE(MakeTestDirectories(staging_));
    // The staged name differs from the published name, so a successful copy also shows the file
    // being renamed.
    target_ = staging_ + L"\\Vellmora-Engine.rar";
    // A full range from 0 to 1 makes the band bounds 0.02 and 0.055 the bar's actual values.
    engine_.SetProgressRange(0.0f, 1.0f);
  }
  bool Fetch(const std::wstring& option) {
    // Drops earlier log lines, so each test sees only the lines of its own fetch.
    NewLogLines();
    return FetchPackage(engine_, ParsePackageSource(option),
                        L"https://packages.vellmora.com/3.9.1.1/Vellmora-Engine-3.9.1.0.rar",
                        target_, 0.02f, 0.055f, "Vellmora Engine package");
  }
  bool TargetExists() const {
    return platform::GetFileAttributesW(target_) != platform::kInvalidFileAttributes;
  }

  platform::Path folder_, staging_, target_;
};

TEST_F(PackageCopyTest, AFolderPackageIsCopiedUnderItsPublishedNameWithTheBarAtTheBandEnd) {
  // 3 * 1048576 + 17 = 3,145,745 bytes of varying values, so a misplaced block would compare
  // unequal. The log reports this size as 4 MiB, rounded up.
  std::string content(3 * 1048576 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(WriteTestFile(folder_ + L"\\Vellmora-Engine-3.9.1.0.rar", content));
  ASSERT_TRUE(Fetch(folder_));
  std::string copied;
  ASSERT_TRUE(ReadTestFile(target_, &copied));
  EXPECT_TRUE(copied == content);
  // When the copy finishes, the bar stands exactly at the end of its band, 0.055.
  EXPECT_FLOAT_EQ(engine_.TakeSnapshot().progress, 0.055f);
  EXPECT_TRUE(Contains(NewLogLines(), "[+] Vellmora Engine package copied (4 MiB)."));
}

TEST_F(PackageCopyTest, AMissingPackageFailsWithALineAndLeavesNothing) {
  EXPECT_FALSE(Fetch(folder_));
  EXPECT_FALSE(TargetExists());
  EXPECT_TRUE(Contains(NewLogLines(), "The package file " + ToUtf8(folder_) +
                                          "\\Vellmora-Engine-3.9.1.0.rar cannot be read "
                                          "(Windows error 2)."));
}

TEST_F(PackageCopyTest, APackageThatIsALinkIsNeverFollowed) {
  ASSERT_TRUE(WriteTestFile(machine_.In(L"elsewhere.rar"), "what the link points at"));
  platform::Win32Error made = platform::CreateSymbolicLinkW(
      folder_ + L"\\Vellmora-Engine-3.9.1.0.rar", machine_.In(L"elsewhere.rar"), false);
  // If no symbolic link was made, or the file does not read back as a reparse point, the test is
  // skipped.
  if (made != platform::kErrorSuccess ||
      !(platform::GetFileAttributesW(folder_ + L"\\Vellmora-Engine-3.9.1.0.rar") &
        platform::kAttributeReparsePoint)) {
    GTEST_SKIP() << "this system cannot create symbolic links (error " << made << ")";
  }
  // The link must be refused without following it, and nothing staged.
  EXPECT_FALSE(Fetch(folder_));
  EXPECT_FALSE(TargetExists());
  EXPECT_TRUE(Contains(NewLogLines(), "The package file " + ToUtf8(folder_) +
                                          "\\Vellmora-Engine-3.9.1.0.rar is not a plain file."));
}

TEST_F(PackageCopyTest, AnUnusableSourceFetchesNothing) {
  // An ftp URL parses as unusable, so no package is fetched and one log line quotes the source.
  EXPECT_FALSE(Fetch(L"ftp://mirror.example/3.9.1.1"));
  EXPECT_FALSE(TargetExists());
  EXPECT_TRUE(Contains(NewLogLines(), "No Vellmora Engine package can be fetched from the "
                                      "package source \"ftp://mirror.example/3.9.1.1\"."));
}

}  // namespace
}  // namespace vellmora::testing
