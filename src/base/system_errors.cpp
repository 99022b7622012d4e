/*
 * Words Windows error codes for the log: the system's message text, trimmed and converted to
 * UTF-8, and the code as signed decimal. FileSystemError builds its message from the same pieces
 * and keeps the raw code beside it.
 */
#include "base/system_errors.h"

#include <cstdint>

#include "base/text.h"
#include "platform/error_messages.h"

namespace vellmora {

std::string SystemErrorText(platform::Win32Error error) {
  return ToUtf8(TrimWhitespace(platform::FormatMessageW(error)));
}

std::string WinHttpErrorText(platform::Win32Error error) {
  return ToUtf8(TrimWhitespace(platform::FormatWinHttpMessageW(error)));
}

std::string SignedErrorCode(platform::Win32Error error) {
  // The cast reads the same 32 bits as signed, so codes with the top bit set print negative.
  return std::to_string(static_cast<std::int32_t>(error));
}

FileSystemError::FileSystemError(const std::string& operation, const platform::Path& path,
                                 platform::Win32Error error)
    : std::runtime_error(operation + ": " + ToUtf8(path) + ": " + SystemErrorText(error)),
      error_(error) {}

}  // namespace vellmora
