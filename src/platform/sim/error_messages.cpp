/*
 * Turns the Win32 error codes the simulation reports into the message text an English Windows
 * gives for them. It uses two switches: one for general system codes and one for WinHTTP codes.
 * The WinHTTP one falls back to the system one for any code it has no case for, so a general code
 * passed to it still gets its system text.
 */
#include "platform/error_messages.h"

#include "platform/http.h"

namespace platform {

// The messages of the codes the sim reports, as an English Windows words them.
std::wstring FormatMessageW(Win32Error code) {
  // System texts end with a period, as Windows words them; the WinHTTP texts below have none.
  switch (code) {
    case kErrorSuccess:
      return L"The operation completed successfully.";
    case kErrorFileNotFound:
      return L"The system cannot find the file specified.";
    case kErrorPathNotFound:
      return L"The system cannot find the path specified.";
    case kErrorAccessDenied:
      return L"Access is denied.";
    case kErrorInvalidHandle:
      return L"The handle is invalid.";
    case kErrorSharingViolation:
      return L"The process cannot access the file because it is being used by another process.";
    case kErrorFileExists:
      return L"The file exists.";
    case kErrorInvalidParameter:
      return L"The parameter is incorrect.";
    case kErrorDiskFull:
      return L"There is not enough space on the disk.";
    case kErrorInvalidName:
      return L"The filename, directory name, or volume label syntax is incorrect.";
    case kErrorDirNotEmpty:
      return L"The directory is not empty.";
    case kErrorAlreadyExists:
      return L"Cannot create a file when that file already exists.";
    case kErrorDirectory:
      return L"The directory name is invalid.";
    case kErrorTimeout:
      return L"This operation returned because the timeout period expired.";
    default:
      // A code without a case still gets a message naming its number: code 5000 gives "Unknown
      // error 5000.".
      return L"Unknown error " + std::to_wstring(code) + L".";
  }
}

// The texts of winhttp.dll for the codes the sim's HTTP client reports.
std::wstring FormatWinHttpMessageW(Win32Error code) {
  switch (code) {
    case kErrorWinHttpTimeout:
      return L"The operation timed out";
    case kErrorWinHttpInvalidUrl:
      return L"The URL is invalid";
    case kErrorWinHttpUnrecognizedScheme:
      return L"The URL does not use a recognized protocol";
    case kErrorWinHttpNameNotResolved:
      return L"The server name or address could not be resolved";
    case kErrorWinHttpIncorrectHandleState:
      return L"The operation could not be completed because the handle is in the wrong state";
    case kErrorWinHttpCannotConnect:
      return L"A connection with the server could not be established";
    case kErrorWinHttpConnectionError:
      return L"The connection with the server was terminated abnormally";
    case kErrorWinHttpHeaderNotFound:
      return L"The requested header could not be located";
    case kErrorWinHttpInvalidServerResponse:
      return L"The server returned an invalid or unrecognized response";
    case kErrorWinHttpRedirectFailed:
      // The two adjacent wide literals are joined by the compiler into one string.
      return L"The redirection failed because either the scheme changed or all attempts made to "
             L"redirect failed";
    case kErrorWinHttpSecureFailure:
      return L"A security error occurred";
    default:
      // A code that is not one of the HTTP cases gets its system text, so an unknown code ends as
      // "Unknown error N." here too.
      return FormatMessageW(code);
  }
}

}  // namespace platform
