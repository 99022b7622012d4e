/*
 * Pins down how the platform layer words error codes: each WinHTTP code must come out in
 * winhttp.dll's own text, while any other code must come out exactly as the system's formatter
 * words it. Under Wine, where that runtime's tables differ, the tests skip rather than fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error_messages.h"
#include "platform/http.h"
#include "support/wine_detection.h"

namespace {

using namespace platform;

// Pairs one error code with the exact text expected for it.
struct MessageCase {
  Win32Error code;
  const wchar_t* text;
};

// The system's table has no words for WinHTTP's codes: only winhttp.dll's own do.
TEST(ErrorMessagesContract, WinHttpCodesAreWordedByTheirModule) {
  const MessageCase cases[] = {
      {kErrorWinHttpCannotConnect, L"A connection with the server could not be established"},
      {kErrorWinHttpNameNotResolved, L"The server name or address could not be resolved"},
      {kErrorWinHttpTimeout, L"The operation timed out"},
      {kErrorWinHttpSecureFailure, L"A security error occurred"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.code);
    const std::wstring text = FormatWinHttpMessageW(c.code);
    // Under Wine, a result equal to the system's generic wording is taken to mean winhttp.dll had
    // no table, so the test skips instead of failing on every case.
    if (vellmora::testing::RunningUnderWine() && text == FormatMessageW(c.code)) {
      GTEST_SKIP() << "this Wine's winhttp.dll carries no message table";
    }
    // Printing the actual text makes a mismatch readable even though the strings are wide.
    EXPECT_EQ(text, c.text) << ::testing::PrintToString(text);
  }
}

TEST(ErrorMessagesContract, OtherCodesAreWordedAsTheSystemWordsThem) {
  // This equality is checked before the Wine skip, so it must hold under Wine too; only the exact
  // English wording below is skipped there.
  EXPECT_EQ(FormatWinHttpMessageW(kErrorAccessDenied), FormatMessageW(kErrorAccessDenied));
  if (vellmora::testing::RunningUnderWine()) {
    GTEST_SKIP() << "Wine words the system's messages its own way (\"Access denied.\")";
  }
  EXPECT_EQ(FormatMessageW(kErrorAccessDenied), L"Access is denied.");
}

}  // namespace
