/*
 * Pins down how the platform's WinHTTP-style calls behave against local download servers, so the
 * downloader gets the same results on Windows, under Wine and on the simulated machine. Each
 * network test goes through Get, which runs one request from session to last read and records each
 * step's result in an Exchange, stopping at the first failing step. A test then asserts only on
 * the steps it cares about. The fixture skips when the test servers are not available and
 * otherwise makes a fresh TestMachine trust them. URL parsing needs no server, and two
 * simulated-machine tests check that only the machine's root store and hosts file count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http.h"
#include "support/download_servers.h"
#include "support/test_machine.h"
#include "support/wine_detection.h"

#if VELLMORA_PLATFORM_SIM
#include "platform/sim/sim_control.h"
#endif

namespace {

using namespace platform;
using vellmora::testing::FaultServerUrl;
using vellmora::testing::NginxUrl;
using vellmora::testing::TestDownloadServers;
using vellmora::testing::RunningUnderWine;
using vellmora::testing::ServedContent;
using vellmora::testing::TestMachine;

// Wine's WinHTTP passes socket errors through where Windows reports its own codes.
constexpr Win32Error kWineConnectionReset = 10054;  // WSAECONNRESET
constexpr Win32Error kWineTimedOut = 10060;         // WSAETIMEDOUT

// One mebibyte, 1048576 bytes: the read buffer size and the unit of the served sizes, e.g. the
// package is 3 * kMiB + 17 = 3145745 bytes.
constexpr std::uint32_t kMiB = 1u << 20;

// What one GET saw, step by step; the first failing step ends it.
struct Exchange {
  // Result of the send; when it is not success, every field below keeps its default.
  Win32Error send = kErrorSuccess;
  Win32Error receive = kErrorSuccess;
  // Stays 0 when send or receive failed.
  std::uint32_t status = 0;
  // A response without Content-Length is recorded here as kErrorWinHttpHeaderNotFound instead of
  // ending the exchange.
  Win32Error length_error = kErrorSuccess;
  // Compared by tests as text, e.g. L"3145745".
  std::wstring length_text;
  std::string body;
  // Error of the last read; success together with a zero-byte read is how the end of the body
  // shows.
  Win32Error read = kErrorSuccess;
  // Reads that returned bytes, not counting the final empty one.
  int reads = 0;
};

// Setup steps use non-fatal EXPECTs, so a broken setup still returns an Exchange.
// receive_timeout_ms lets a test make a stalled body fail fast while the other timeouts stay at 30
// seconds.
Exchange Get(const std::wstring& url, int receive_timeout_ms = 30000,
             const wchar_t* verb = L"GET") {
  Exchange exchange;
  UrlComponents parts;
  EXPECT_EQ(WinHttpCrackUrl(url, &parts), kErrorSuccess);
  // raw is the out-slot of each open call, and each result goes into its UniqueHttpHandle at once.
  // The handles are released when Get returns, request first, since destruction runs in reverse
  // order of declaration.
  HttpHandle raw = kNoHttpHandle;
  UniqueHttpHandle session, connection, request;
  EXPECT_EQ(WinHttpOpen(L"Vellmora contract test", &raw), kErrorSuccess);
  session.Reset(raw);
  // The last argument is the receive timeout that ASilentServerRunsOutTheReceiveTimeout shortens
  // to 1500 ms.
  EXPECT_EQ(WinHttpSetTimeouts(session.Get(), 30000, 30000, 30000, receive_timeout_ms), kErrorSuccess);
  EXPECT_EQ(WinHttpConnect(session.Get(), parts.host, parts.port, &raw), kErrorSuccess);
  connection.Reset(raw);
  // Path and extra info are joined so the query string goes out with the request; the flag asks
  // for TLS only for https.
  EXPECT_EQ(WinHttpOpenRequest(connection.Get(), verb, parts.path + parts.extra_info,
                               parts.scheme == kInternetSchemeHttps, &raw),
            kErrorSuccess);
  request.Reset(raw);
  exchange.send = WinHttpSendRequest(request.Get());
  if (exchange.send != kErrorSuccess) return exchange;
  exchange.receive = WinHttpReceiveResponse(request.Get());
  if (exchange.receive != kErrorSuccess) return exchange;
  EXPECT_EQ(WinHttpQueryStatusCode(request.Get(), &exchange.status), kErrorSuccess);
  exchange.length_error = WinHttpQueryContentLength(request.Get(), 64, &exchange.length_text);
  // Allocated once; each read asks for at most kMiB bytes, which is what lets tests count reads.
  std::vector<char> buffer(kMiB);
  for (;;) {
    std::uint32_t read = 0;
    exchange.read = WinHttpReadData(request.Get(), buffer.data(), kMiB, &read);
    // On an error, body keeps the bytes that arrived before it.
    if (exchange.read != kErrorSuccess || read == 0) break;
    ++exchange.reads;
    exchange.body.append(buffer.data(), read);
  }
  return exchange;
}

// Skips each test, giving the reason, when the download servers could not be started; otherwise
// makes the fresh machine_ trust them before the test's first request.
class HttpContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDownloadServers().available) GTEST_SKIP() << TestDownloadServers().why_not;
    vellmora::testing::TrustDownloadServers(machine_);
  }
  TestMachine machine_;
};

// The second case sends the query to extra_info, not path. The third has an upper-case scheme, a
// mixed-case host kept as written, and a fragment in extra_info.
TEST(HttpUrlContract, CrackUrlSplitsSchemeHostPortPathAndExtra) {
  struct Case {
    const wchar_t* url;
    int scheme;
    const wchar_t* host;
    std::uint16_t port;
    const wchar_t* path;
    const wchar_t* extra;
  };
  const Case cases[] = {
      {L"https://packages.vellmora.com/3.9.1.1/Vellmora-Engine-3.9.1.0.rar", kInternetSchemeHttps,
       L"packages.vellmora.com", 443, L"/3.9.1.1/Vellmora-Engine-3.9.1.0.rar", L""},
      {L"http://127.0.0.1:8080/a/b.rar?token=1&x=2", kInternetSchemeHttp, L"127.0.0.1", 8080,
       L"/a/b.rar", L"?token=1&x=2"},
      {L"HTTPS://Host.Example:444/p#part", kInternetSchemeHttps, L"Host.Example", 444, L"/p",
       L"#part"},
  };
  for (const Case& c : cases) {
    // Wine leaves a fragment in the path.
    if (RunningUnderWine() && wcschr(c.url, L'#') != nullptr) continue;
    UrlComponents parts;
    // The URL is narrowed to bytes only for the failure message, which works because every case is
    // ASCII.
    ASSERT_EQ(WinHttpCrackUrl(c.url, &parts), kErrorSuccess) << std::string(c.url, c.url + wcslen(c.url));
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extra_info, c.extra);
  }
}

// An unsupported scheme has its own error, a URL without a scheme only has to fail, and a port
// above 65535 is an invalid URL.
TEST(HttpUrlContract, CrackUrlRefusesWhatIsNotAnHttpUrl) {
  UrlComponents parts;
  EXPECT_EQ(WinHttpCrackUrl(L"ftp://packages.vellmora.com/x.rar", &parts),
            kErrorWinHttpUnrecognizedScheme);
  EXPECT_NE(WinHttpCrackUrl(L"packages.vellmora.com/x.rar", &parts), kErrorSuccess);
  EXPECT_EQ(WinHttpCrackUrl(L"https://packages.vellmora.com:99999/x.rar", &parts),
            kErrorWinHttpInvalidUrl);
}

TEST_F(HttpContract, ServesAFileWithItsLengthInBlocksOfAtMostTheBuffer) {
  Exchange exchange = Get(NginxUrl("/3.9.1.1/Vellmora-Engine-3.9.1.0.rar"));
  ASSERT_EQ(exchange.send, kErrorSuccess);
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.status, 200u);
  EXPECT_EQ(exchange.length_error, kErrorSuccess);
  EXPECT_EQ(exchange.length_text, L"3145745");
  EXPECT_EQ(exchange.read, kErrorSuccess);
  // With a 1 MiB buffer a 3 * kMiB + 17 byte body takes at least four reads: three full and one of
  // 17 bytes, more if a call hands back less.
  EXPECT_GE(exchange.reads, 4);
  EXPECT_TRUE(exchange.body == ServedContent(3 * kMiB + 17)) << exchange.body.size();
}

// The size of a package without its body: what the preflight asks.
TEST_F(HttpContract, AHeadRequestAnswersWithTheLengthAndNoBody) {
  // The headers carry the same length as a GET, but the loop's first read is empty and successful.
  Exchange exchange = Get(NginxUrl("/3.9.1.1/Vellmora-Engine-3.9.1.0.rar"), 30000, L"HEAD");
  ASSERT_EQ(exchange.send, kErrorSuccess);
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.status, 200u);
  EXPECT_EQ(exchange.length_text, L"3145745");
  EXPECT_EQ(exchange.read, kErrorSuccess);
  EXPECT_EQ(exchange.body.size(), 0u);
}

// A 404 is a successful receive; callers must check the status themselves.
TEST_F(HttpContract, AnErrorStatusIsAnAnswerNotAFailure) {
  Exchange exchange = Get(FaultServerUrl("/missing"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.status, 404u);
}

TEST_F(HttpContract, AResponseWithoutContentLengthHasNoSuchHeaderAndEndsWithTheConnection) {
  Exchange exchange = Get(FaultServerUrl("/no-length"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.status, 200u);
  EXPECT_EQ(exchange.length_error, kErrorWinHttpHeaderNotFound);
  EXPECT_EQ(exchange.read, kErrorSuccess);
  // Without a length, the whole 1.5 MiB arrives and the body ends through the normal zero-byte
  // read when the server closes.
  EXPECT_EQ(exchange.body.size(), kMiB + kMiB / 2);
}

// Status and length are those of the final response, not of the redirect.
TEST_F(HttpContract, RedirectionsAreFollowed) {
  Exchange exchange = Get(FaultServerUrl("/redirect"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.status, 200u);
  EXPECT_EQ(exchange.length_text, L"3145745");
  EXPECT_EQ(exchange.body.size(), 3 * kMiB + 17);
}

// Only the request carrying the token gets 200, which shows the query joined to the path in Get
// reaches the server.
TEST_F(HttpContract, TheQueryStringReachesTheServer) {
  EXPECT_EQ(Get(FaultServerUrl("/query?token=vellmora-42")).status, 200u);
  EXPECT_EQ(Get(FaultServerUrl("/query")).status, 403u);
}

// The length header says 1 MiB, yet reading continues to the body's real end, 3 MiB.
TEST_F(HttpContract, AChunkedBodyIsReadWholeWhateverContentLengthClaims) {
  Exchange exchange = Get(FaultServerUrl("/long"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.length_text, L"1048576");
  EXPECT_EQ(exchange.read, kErrorSuccess);
  EXPECT_EQ(exchange.body.size(), 3 * kMiB);
}

TEST_F(HttpContract, AResetConnectionFailsTheReadAfterTheBytesThatArrived) {
  Exchange exchange = Get(FaultServerUrl("/drop"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.read, RunningUnderWine() ? kWineConnectionReset : kErrorWinHttpConnectionError);
  // Bytes read before the failure stay in body, at most 2.5 MiB.
  EXPECT_LE(exchange.body.size(), 2 * kMiB + kMiB / 2);
}

// The server declares 3 MiB, sends 1 MiB and closes cleanly. The read ends with success, so only
// comparing body size with length_text reveals the truncation.
TEST_F(HttpContract, ABodyCutShortByACleanCloseEndsEarlyWithoutAnError) {
  Exchange exchange = Get(FaultServerUrl("/short"));
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.length_text, std::to_wstring(3 * kMiB));
  EXPECT_EQ(exchange.read, kErrorSuccess);
  EXPECT_EQ(exchange.body.size(), kMiB);
}

// After 1 MiB the server goes quiet. With a 1500 ms receive timeout the next read fails, and the
// first megabyte is kept.
TEST_F(HttpContract, ASilentServerRunsOutTheReceiveTimeout) {
  Exchange exchange = Get(FaultServerUrl("/stall"), 1500);
  ASSERT_EQ(exchange.receive, kErrorSuccess);
  EXPECT_EQ(exchange.read, RunningUnderWine() ? kWineTimedOut : kErrorWinHttpTimeout);
  EXPECT_EQ(exchange.body.size(), kMiB);
}

TEST_F(HttpContract, NobodyListeningFailsTheSend) {
  // Port 1 (tcpmux) has no listener on any machine these tests run on.
  Exchange exchange = Get(L"https://127.0.0.1:1/x.rar");
  // Nothing listening shows up at send, before any receive.
  EXPECT_EQ(exchange.send, kErrorWinHttpCannotConnect);
}

// Handles are raw here and closed by hand, request first. The read is attempted before any send.
TEST_F(HttpContract, ReadingBeforeTheResponseIsAnIncorrectHandleState) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine reads nothing and reports success";
  HttpHandle session = kNoHttpHandle, connection = kNoHttpHandle, request = kNoHttpHandle;
  ASSERT_EQ(WinHttpOpen(L"Vellmora contract test", &session), kErrorSuccess);
  ASSERT_EQ(WinHttpConnect(session, L"127.0.0.1", 1, &connection), kErrorSuccess);
  ASSERT_EQ(WinHttpOpenRequest(connection, L"GET", L"/x", true, &request), kErrorSuccess);
  char byte = 0;
  std::uint32_t read = 0;
  EXPECT_EQ(WinHttpReadData(request, &byte, 1, &read), kErrorWinHttpIncorrectHandleState);
  for (HttpHandle handle : {request, connection, session}) WinHttpCloseHandle(handle);
}

#if VELLMORA_PLATFORM_SIM
// Windows and Wine trust the run's CA process-wide and use the host's resolver, so these two
// closed-world rules are the simulated machine's alone.
TEST(HttpSimulatedMachine, OnlyTheMachinesRootStoreIsTrusted) {
  if (!TestDownloadServers().available) GTEST_SKIP() << TestDownloadServers().why_not;
  TestMachine machine;
  // The name resolves through the hosts entry, but no root certificate was added, so the handshake
  // fails at send.
  sim::AddHostsEntry("127.0.0.1", TestDownloadServers().host_name);
  EXPECT_EQ(Get(NginxUrl("/exact-1mib.bin")).send, kErrorWinHttpSecureFailure);
}

TEST(HttpSimulatedMachine, HostNamesResolveOnlyThroughTheMachinesHostsFile) {
  if (!TestDownloadServers().available) GTEST_SKIP() << TestDownloadServers().why_not;
  TestMachine machine;
  sim::AddRootCertificate(TestDownloadServers().ca_pem);
  // The CA is trusted but there is no hosts entry yet, so resolution fails; after the entry is
  // added the same request returns 200.
  EXPECT_EQ(Get(NginxUrl("/exact-1mib.bin")).send, kErrorWinHttpNameNotResolved);
  sim::AddHostsEntry("127.0.0.1", TestDownloadServers().host_name);
  EXPECT_EQ(Get(NginxUrl("/exact-1mib.bin")).status, 200u);
}
#endif

}  // namespace
