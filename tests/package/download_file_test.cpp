/*
 * Downloads through InstallerEngine::DownloadFile from local test servers and checks three things
 * each time: the log lines, where the bar stands inside the band from kBandStart to kBandEnd, and
 * whether the target file exists, which it may only after a success. The fixture skips when the
 * servers are unavailable and trusts them unless trusted_ is cleared. It points every download at
 * Staging\New, a folder the download must create. Under Wine, error codes and the bytes kept
 * before a reset differ, so helpers pick the expected values at run time. Tests built for the
 * simulated platform also inject full disks, file faults, proxies and hosts entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test.h"
#include "base/installer_engine.h"
#include "base/package_locations.h"
#include "base/text.h"
#include "package/http_request.h"
#include "platform/files.h"
#include "platform/http.h"
#include "support/download_servers.h"
#include "support/wine_detection.h"

namespace vellmora::testing {
namespace {

constexpr float kBandStart = 0.055f;
constexpr float kBandEnd = 0.65f;
constexpr const char* kLabel = "Pie64 instance package";
// 2^20 bytes; for example, 3145728 is 3 MiB.
constexpr std::uint64_t kMiB = 1048576;

// Wine's WinHTTP passes socket errors through where Windows reports its own codes.
std::string ResetError() { return RunningUnderWine() ? "10054" : "12030"; }
// The fault server resets after 2.5 MiB; Wine loses the half-filled read that the reset ends.
std::uint64_t BytesBeforeReset() { return RunningUnderWine() ? 2 * kMiB : 2 * kMiB + kMiB / 2; }
std::string TimeoutError() { return RunningUnderWine() ? "10060" : "12002"; }
// The end of a failure's line: the code and the HTTP client's words for it (the contract suite
// holds the words themselves; Wine's WinHTTP has none of its own).
std::string Failure(const std::string& code) {
  // Parses the code as a number to fetch the client's sentence. Failure("12029") gives "(Windows
  // error 12029): " followed by that code's sentence.
  return "(Windows error " + code +
         "): " + HttpErrorSentence(static_cast<platform::Win32Error>(std::stoul(code)));
}
std::string ServerHost() {
  // The name the log shows for the servers: their host name on the simulated machine, localhost
  // otherwise.
  return TestMachine::IsSimulated() ? TestDownloadServers().host_name : "localhost";
}

class DownloadFileTest : public AppTest {
 protected:
  void SetUp() override {
    // Runs after the constructor, so a subclass that clears trusted_ there keeps the servers
    // untrusted.
    if (!TestDownloadServers().available) GTEST_SKIP() << TestDownloadServers().why_not;
    if (trusted_) TrustDownloadServers(machine_);
    target_ = machine_.In(L"Staging\\New\\Vellmora-Instance-Pie64.rar");
  }
  ~DownloadFileTest() override {
#if VELLMORA_PLATFORM_SIM
    // Restores the simulated HTTP timeout that the stall test lowers, so the lower value does not
    // carry into later tests.
    sim::SetHttpTimeoutLimit(0);
#endif
  }

  bool Download(const std::wstring& url) {
    // A single snapshot taken after the call supplies both the lines and the progress, replacing
    // what the previous call stored.
    bool done = engine_.DownloadFile(url, target_, kBandStart, kBandEnd, kLabel);
    InstallerSnapshot snapshot = engine_.TakeSnapshot();
    lines_ = snapshot.log_lines;
    progress_ = snapshot.progress;
    return done;
  }
  bool TargetExists() const {
    return platform::GetFileAttributesW(target_) != platform::kInvalidFileAttributes;
  }
  std::string Target() const { return ToUtf8(target_); }
  std::string LastLine() const { return lines_.empty() ? "" : lines_.back(); }
  bool Logged(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  bool trusted_ = true;
  InstallerEngine engine_;
  platform::Path target_;
  std::vector<std::string> lines_;
  float progress_ = 0.0f;
};

TEST(PackageLocations, BothPackagesComeFromTheDefaultHostOverHttps) {
  // Both compiled-in URLs must be https to the default host on port 443, with no query.
  for (const wchar_t* url : {kEnginePackageUrl, kInstancePackageUrl}) {
    platform::UrlComponents parts;
    ASSERT_EQ(platform::WinHttpCrackUrl(url, &parts), platform::kErrorSuccess);
    EXPECT_EQ(parts.scheme, platform::kInternetSchemeHttps);
    EXPECT_EQ(parts.host, kDefaultPackageHost);
    EXPECT_EQ(parts.port, 443);
    EXPECT_TRUE(parts.extra_info.empty());
  }
  platform::UrlComponents engine, instance;
  platform::WinHttpCrackUrl(kEnginePackageUrl, &engine);
  platform::WinHttpCrackUrl(kInstancePackageUrl, &instance);
  EXPECT_EQ(engine.path, L"/3.9.1.1/Vellmora-Engine-3.9.1.0.rar");
  EXPECT_EQ(instance.path, L"/3.9.1.1/Vellmora-InstanceP64-3.9.1.0.rar");
}

TEST_F(DownloadFileTest, APackageArrivesWholeWithItsLinesMarksAndTheBandsEnd) {
  ASSERT_TRUE(Download(NginxUrl("/3.9.1.1/Vellmora-Engine-3.9.1.0.rar")));
  const std::string host = TestMachine::IsSimulated() ? TestDownloadServers().host_name : "localhost";
  // reported_bytes 3145745 is 3 MiB plus 17, the size ServedContent is asked for below. Rounded up
  // to whole MiB, it is logged as 4.
  const std::vector<std::string> expected = {
      "[*] Downloading Pie64 instance package to " + Target() + "...",
      "Download source: host=" + host + ", path=/3.9.1.1/Vellmora-Engine-3.9.1.0.rar.",
      "HTTP 200; reported_bytes=3145745.",
      "[*] Pie64 instance package download: 25%.",
      "[*] Pie64 instance package download: 50%.",
      "[*] Pie64 instance package download: 75%.",
      "[+] Pie64 instance package downloaded (4 MiB).",
  };
  EXPECT_EQ(lines_, expected);
  EXPECT_FLOAT_EQ(progress_, kBandEnd);
  std::string content;
  ASSERT_TRUE(ReadTestFile(target_, &content));
  EXPECT_TRUE(content == ServedContent(3 * kMiB + 17)) << content.size();
}

TEST_F(DownloadFileTest, TheSizeIsReportedInMiBRoundedUp) {
  // Exactly 1 MiB is logged as 1; one byte more rounds up to 2.
  const std::pair<const char*, const char*> cases[] = {
      {"/exact-1mib.bin", "[+] Pie64 instance package downloaded (1 MiB)."},
      {"/one-over-1mib.bin", "[+] Pie64 instance package downloaded (2 MiB)."},
  };
  for (const auto& [path, line] : cases) {
    ASSERT_TRUE(Download(NginxUrl(path))) << path;
    EXPECT_EQ(LastLine(), line);
  }
}

TEST_F(DownloadFileTest, ABodyOfUnknownLengthIsAcceptedAndMovesTheBarOnlyAtTheEnd) {
  // With no length to divide by there are no milestones. The bar jumps to kBandEnd only when the
  // body ends.
  ASSERT_TRUE(Download(FaultServerUrl("/no-length")));
  EXPECT_TRUE(Logged("HTTP 200; reported_bytes=unknown."));
  EXPECT_FALSE(Logged("[*] Pie64 instance package download: 25%."));
  EXPECT_EQ(LastLine(), "[+] Pie64 instance package downloaded (2 MiB).");
  EXPECT_FLOAT_EQ(progress_, kBandEnd);
}

TEST_F(DownloadFileTest, TheQueryIsSentButNotLogged) {
  // The token reaches the server, yet the logged path stops before the question mark.
  ASSERT_TRUE(Download(FaultServerUrl("/query?token=vellmora-42")));
  EXPECT_TRUE(Logged("Download source: host=" + ServerHost() + ", path=/query."))
      << ::testing::PrintToString(lines_);
}

TEST_F(DownloadFileTest, ARedirectionIsFollowed) {
  ASSERT_TRUE(Download(FaultServerUrl("/redirect")));
  EXPECT_TRUE(Logged("HTTP 200; reported_bytes=3145745."));
}

TEST_F(DownloadFileTest, AnExistingFileAtTheTargetIsReplacedWhole) {
  ASSERT_TRUE(MakeTestDirectories(machine_.In(L"Staging\\New")));
  // A 2 MiB file sits at the target beforehand. After a 1 MiB download the content must equal the
  // served MiB exactly, with no leftover tail.
  ASSERT_TRUE(WriteTestFile(target_, std::string(2 * kMiB, 'x')));
  ASSERT_TRUE(Download(NginxUrl("/exact-1mib.bin")));
  std::string content;
  ASSERT_TRUE(ReadTestFile(target_, &content));
  EXPECT_TRUE(content == ServedContent(kMiB)) << content.size();
}

struct FailureCase {
  const char* name;
  std::wstring url;
  std::string last_line;  // the failure line, which must end the log
  float progress;
};

TEST_F(DownloadFileTest, EachServerFaultEndsWithItsLineAndLeavesNoFile) {
  // The short body stops at 1 of 3 MiB, which puts the bar at 0.055 + 0.595 / 3 ≈ 0.2533. The
  // reset stops at 2.5 of 4 MiB, giving 0.055 + 0.595 × 0.625 ≈ 0.4269, or 0.3525 under Wine's 2
  // MiB. Failures before any body leave the bar at 0, and an empty body counts as incomplete with
  // both counts 0.
  const FailureCase cases[] = {
      {"404", FaultServerUrl("/missing"), "Server returned HTTP 404.", 0.0f},
      {"short body", FaultServerUrl("/short"),
       "The package download was incomplete: received_bytes=1048576, reported_bytes=3145728, "
       "flushed=yes.",
       kBandStart + (kBandEnd - kBandStart) / 3},
      // Chunked, so the reader gets more than Content-Length announced; the bar stops at the
      // band's end instead of running into the next package's band.
      {"long body", FaultServerUrl("/long"),
       "The package download was incomplete: received_bytes=3145728, reported_bytes=1048576, "
       "flushed=yes.",
       kBandEnd},
      {"reset after 2.5 MiB", FaultServerUrl("/drop"),
       "The download from " + ServerHost() + " broke off after " +
           std::to_string(BytesBeforeReset()) + " bytes " + Failure(ResetError()),
       kBandStart + (kBandEnd - kBandStart) * static_cast<float>(BytesBeforeReset()) / (4 * kMiB)},
      {"empty body", NginxUrl("/empty.bin"),
       "The package download was incomplete: received_bytes=0, reported_bytes=0, flushed=yes.",
       0.0f},
      {"nobody listening", L"https://127.0.0.1:1/3.9.1.1/Vellmora-Engine-3.9.1.0.rar",
       "Could not connect to 127.0.0.1 " + Failure("12029"), 0.0f},
      {"not an http URL", L"ftp://packages.vellmora.com/3.9.1.1/Vellmora-Engine-3.9.1.0.rar",
       "Invalid download URL (WinHTTP error 12006): " +
           HttpErrorSentence(platform::kErrorWinHttpUnrecognizedScheme),
       0.0f},
  };
  // All cases share one engine. Each must end the log with its own line and leave no file behind.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.SetProgressRange(0.0f, 1.0f);
    EXPECT_FALSE(Download(c.url));
    EXPECT_EQ(LastLine(), c.last_line);
    EXPECT_FALSE(TargetExists());
    EXPECT_NEAR(progress_, c.progress, 1e-5);
  }
}

TEST_F(DownloadFileTest, ASilentServerFailsTheReadAtTheTimeout) {
#if VELLMORA_PLATFORM_SIM
  // The wait is shortened only on the simulated machine. The 1048576 bytes that arrived before the
  // silence are logged with the timeout code.
  sim::SetHttpTimeoutLimit(1500);
#endif
  EXPECT_FALSE(Download(FaultServerUrl("/stall")));
  EXPECT_EQ(LastLine(), "The download from " + ServerHost() + " broke off after 1048576 bytes " +
                            Failure(TimeoutError()));
  EXPECT_FALSE(TargetExists());
}

TEST_F(DownloadFileTest, AFolderThatCannotBeCreatedIsReported) {
  // A file named Staging blocks the folder. Only the line's start is compared, leaving the error
  // number open.
  ASSERT_TRUE(WriteTestFile(machine_.In(L"Staging"), "a file where the folder should be"));
  EXPECT_FALSE(Download(NginxUrl("/exact-1mib.bin")));
  EXPECT_EQ(LastLine().rfind("Could not create download directory " +
                                 ToUtf8(machine_.In(L"Staging\\New")) + " (Windows error ",
                             0),
            0u)
      << LastLine();
  EXPECT_FALSE(TargetExists());
}

#if VELLMORA_PLATFORM_SIM
TEST_F(DownloadFileTest, AFullDiskFailsTheWriteAndRemovesThePartialFile) {
  sim::SetFreeBytes('C', kMiB / 2);
  EXPECT_FALSE(Download(NginxUrl("/3.9.1.1/Vellmora-Engine-3.9.1.0.rar")));
  // How much lands before the disk is full depends on how the body arrived in reads; never more
  // than the free space.
  const std::string line = LastLine();
  const std::string head = "Failed to write " + Target() + " after ";
  const std::string tail = " bytes (C runtime error 28).";
  // The line must read head, then a number, then tail. That number, how much was written before
  // the failure, may not exceed the free half MiB.
  ASSERT_TRUE(line.size() > head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
              line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      << line;
  const std::string written = line.substr(head.size(), line.size() - head.size() - tail.size());
  ASSERT_EQ(written.find_first_not_of("0123456789"), std::string::npos) << line;
  EXPECT_LE(std::stoull(written), kMiB / 2) << line;
  EXPECT_FALSE(TargetExists());
}

TEST_F(DownloadFileTest, AFileThatCannotBeCreatedIsReportedWithItsCRuntimeError) {
  // The first create of the target fails with access denied, and the line must carry C runtime
  // error 13.
  sim::InjectFault({"create_file", target_, 1, platform::kErrorAccessDenied});
  EXPECT_FALSE(Download(NginxUrl("/exact-1mib.bin")));
  EXPECT_EQ(LastLine(), "Could not create temporary download file " + Target() +
                            " (C runtime error 13).");
  EXPECT_FALSE(TargetExists());
}

TEST_F(DownloadFileTest, APartialFileThatCannotBeRemovedIsReported) {
  // The first delete clears the target before the download; the second removes the partial file.
  sim::InjectFault({"delete_file", target_, 2, platform::kErrorSharingViolation});
  EXPECT_FALSE(Download(FaultServerUrl("/short")));
  EXPECT_EQ(LastLine(), "Warning: Could not remove the partial download " + Target() +
                            " (Windows error 32).");
}

TEST_F(DownloadFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  platform::Path elsewhere = machine_.In(L"elsewhere.txt");
  ASSERT_TRUE(WriteTestFile(elsewhere, "not the installer's"));
  ASSERT_TRUE(MakeTestDirectories(machine_.In(L"Staging\\New")));
  // The target starts as a link to elsewhere.txt. Afterwards that file is untouched, and the
  // target is a plain 1 MiB file without the reparse-point attribute.
  ASSERT_EQ(platform::CreateSymbolicLinkW(target_, elsewhere, false), platform::kErrorSuccess);
  ASSERT_TRUE(Download(NginxUrl("/exact-1mib.bin")));
  std::string content;
  ASSERT_TRUE(ReadTestFile(elsewhere, &content));
  EXPECT_EQ(content, "not the installer's");
  platform::FileStatus status;
  ASSERT_EQ(platform::GetFileStatus(target_, &status), platform::kErrorSuccess);
  EXPECT_EQ(status.attributes & platform::kAttributeReparsePoint, 0u);
  EXPECT_EQ(status.size, kMiB);
}

TEST_F(DownloadFileTest, TheCompiledInPackageUrlReachesALocalServerThroughHostsAndPortProxy) {
  sim::AddPortProxy({"127.0.0.1", 443, "127.0.0.1",
                     static_cast<std::uint16_t>(TestDownloadServers().nginx_port)});
  ASSERT_TRUE(Download(kEnginePackageUrl));
  EXPECT_TRUE(Logged("Download source: host=packages.vellmora.com, "
                     "path=/3.9.1.1/Vellmora-Engine-3.9.1.0.rar."));
  EXPECT_EQ(LastLine(), "[+] Pie64 instance package downloaded (4 MiB).");
}

// The closed world of the simulated machine: an unknown name, then an untrusted certificate.
class UntrustedDownloadTest : public DownloadFileTest {
 protected:
  // Set in the constructor, so SetUp, which runs later, skips TrustDownloadServers.
  UntrustedDownloadTest() { trusted_ = false; }
};

TEST_F(UntrustedDownloadTest, AnUnknownHostOrUntrustedServerFailsTheSend) {
  EXPECT_FALSE(Download(NginxUrl("/exact-1mib.bin")));
  const std::string host = TestDownloadServers().host_name;
  EXPECT_EQ(LastLine(), "Could not connect to " + host +
                            " (Windows error 12007): The server name or address could not be "
                            "resolved.");
  sim::AddHostsEntry("127.0.0.1", TestDownloadServers().host_name);
  EXPECT_FALSE(Download(NginxUrl("/exact-1mib.bin")));
  EXPECT_EQ(LastLine(),
            "Could not connect to " + host + " (Windows error 12175): A security error occurred.");
}
#endif

}  // namespace
}  // namespace vellmora::testing
