/*
 * Opens one WinHTTP exchange through the platform wrappers in a fixed order: URL split, session,
 * connection, request, send, receive, status. Each handle is moved into *response as soon as it
 * opens, so on any later failure the earlier handles still belong to the caller's HttpResponse and
 * close with it. The host is stored and logged before any network step. reported_bytes is set only
 * after a 200 answer whose Content-Length reads as digits.
 */
#include "package/http_request.h"

#include "base/build_info.h"
#include "base/system_errors.h"
#include "base/text.h"

namespace vellmora {
namespace {

using platform::Win32Error;

constexpr int kDownloadTimeoutMs = 30000;
constexpr std::size_t kContentLengthCharacters = 64;

std::string Number(std::uint64_t value) { return std::to_string(value); }

// A Content-Length of digits only; anything else (or 0) is an unknown size.
std::uint64_t ParseContentLength(const std::wstring& text) {
  // At most 20 characters, the digit count of the largest 64-bit value. A value past UINT64_MAX,
  // such as 18446744073709551616, is caught by the check before the multiply and also yields 0.
  if (text.empty() || text.size() > 20) return 0;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string HttpErrorSentence(platform::Win32Error error) {
  std::string text = WinHttpErrorText(error);
  // An empty text stays empty rather than becoming a lone period.
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string HttpErrorCause(platform::Win32Error error) {
  return " (Windows error " + Number(error) + "): " + HttpErrorSentence(error);
}

bool OpenHttpResponse(const std::wstring& url, const wchar_t* verb, HttpResponse* response,
                      const HttpLog& log) {
  platform::UrlComponents parts;
  if (Win32Error error = platform::WinHttpCrackUrl(url, &parts)) {
    log("Invalid download URL (WinHTTP error " + Number(error) + "): " + HttpErrorSentence(error));
    return false;
  }
  const std::string host = ToUtf8(parts.host);
  response->host = host;
  log("Download source: host=" + host + ", path=" + ToUtf8(parts.path) + ".");

  // One out-variable serves every open call; each result is handed to its owner by Reset before
  // the next call overwrites it.
  platform::HttpHandle handle = platform::kNoHttpHandle;
  if (Win32Error error =
          platform::WinHttpOpen(L"Vellmora Installer/" + WidenBytes(kInstallerBuild), &handle)) {
    log("Could not start the Windows HTTP client" + HttpErrorCause(error));
    return false;
  }
  response->session.Reset(handle);
  // The same 30000 ms bound applies to each of the four time-outs.
  platform::WinHttpSetTimeouts(response->session.Get(), kDownloadTimeoutMs, kDownloadTimeoutMs,
                               kDownloadTimeoutMs, kDownloadTimeoutMs);
  if (Win32Error error = platform::WinHttpConnect(response->session.Get(), parts.host,
                                                  parts.port, &handle)) {
    log("Could not prepare a connection to " + host + HttpErrorCause(error));
    return false;
  }
  response->connection.Reset(handle);
  // The request is marked secure only for an https scheme; extra_info carries any query, so it is
  // sent together with the path.
  if (Win32Error error = platform::WinHttpOpenRequest(
          response->connection.Get(), verb, parts.path + parts.extra_info,
          parts.scheme == platform::kInternetSchemeHttps, &handle)) {
    log("Could not prepare the request for " + ToUtf8(parts.path) + " on " + host +
        HttpErrorCause(error));
    return false;
  }
  response->request.Reset(handle);

  const platform::HttpHandle request = response->request.Get();
  if (Win32Error error = platform::WinHttpSendRequest(request)) {
    // Resolving, connecting and the TLS handshake all happen here.
    log("Could not connect to " + host + HttpErrorCause(error));
    return false;
  }
  if (Win32Error error = platform::WinHttpReceiveResponse(request)) {
    log("No answer came from " + host + HttpErrorCause(error));
    return false;
  }
  std::uint32_t status = 0;
  if (Win32Error error = platform::WinHttpQueryStatusCode(request, &status)) {
    log("Could not read the HTTP status of the answer from " + host + HttpErrorCause(error));
    return false;
  }
  // Any status but 200 is a failure, including other 2xx answers such as 206.
  if (status != 200) {
    log("Server returned HTTP " + Number(status) + ".");
    return false;
  }
  std::wstring length_text;
  // Failing to read this header does not fail the request.
  if (platform::WinHttpQueryContentLength(request, kContentLengthCharacters, &length_text) ==
      platform::kErrorSuccess) {
    response->reported_bytes = ParseContentLength(length_text);
  }
  return true;
}

}  // namespace vellmora
