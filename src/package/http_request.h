#pragma once
// One request of the package downloads up to its response headers: the URL split, a session with
// the downloads' time-outs, the connection, the request sent and answered with HTTP 200, and the
// size the server reports. The downloader reads the body of a GET from it; the preflight asks
// with HEAD and reads none. Every failure is one line, through `log`, that says what failed (which
// host could not be reached, which answer was missing), the code and the client's words for it.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http.h"

namespace vellmora {

struct HttpResponse {
  platform::UniqueHttpHandle session;
  platform::UniqueHttpHandle connection;
  platform::UniqueHttpHandle request;
  std::uint64_t reported_bytes = 0;  // Content-Length; 0 when missing or unreadable
  std::string host;                  // as the URL names it, in UTF-8
};

// The HTTP client's own words for error, as a sentence; and " (Windows error N): " before them,
// for the end of a line that says what failed.
std::string HttpErrorSentence(platform::Win32Error error);
std::string HttpErrorCause(platform::Win32Error error);

using HttpLog = std::function<void(const std::string& line)>;

// verb: L"GET" or L"HEAD". False after one failure line; the handles opened so far stay in
// *response and close with it.
bool OpenHttpResponse(const std::wstring& url, const wchar_t* verb, HttpResponse* response,
                      const HttpLog& log);

}  // namespace vellmora
