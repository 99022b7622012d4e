/*
 * Tests ParseCommandLine, which turns a raw wide command line into a RunMode and a narrow
 * argument, and tests FormatCrashRecord. The rows show several rules. Options match without regard
 * to case once surrounding blanks are trimmed, and an option may be followed directly by its
 * argument. One pair of quotes around the argument is removed, and a trailing --package-source
 * word and its value are split off before the rest is parsed. Modes that take no argument become
 * kBadUsage when anything follows them. Install and preflight destinations must name a drive or
 * share, while the debug modes pass any argument through.
 */
#include "app/run_modes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>

#include "app/crash_log.h"

namespace vellmora {
namespace {

struct ParseCase {
  const wchar_t* line;
  RunMode mode;
  const char* argument;
};

TEST(RunModesTest, FirstMatchingRowDecides) {
  const ParseCase cases[] = {
      {L"", RunMode::kWizard, ""},
      {L"  \t ", RunMode::kWizard, ""},
      {L"   --INSTALL-ALL   \"D:\\\"   ", RunMode::kInstallAll, "D:\\"},
      {L"--install-all", RunMode::kInstallAll, ""},
      {L"--preflight", RunMode::kPreflight, ""},
      {L" --PREFLIGHT  \"E:\\\" ", RunMode::kPreflight, "E:\\"},
      {L"--preflightD:", RunMode::kPreflight, "D:"},
      {L"--install-allD:", RunMode::kInstallAll, "D:"},
      {L"--debug-registry \" D:\\ \"", RunMode::kDebugRegistry, " D:\\ "},
      {L"--debug-registry \"", RunMode::kDebugRegistry, "\""},
      {L"--debug-registry \"D:", RunMode::kDebugRegistry, "\"D:"},
      {L"--debug-registry C:\\Vellmora", RunMode::kDebugRegistry, "C:\\Vellmora"},
      {L"--debug-comD", RunMode::kDebugCom, "D"},
      {L"--Debug-Pie64 E:", RunMode::kDebugPie64, "E:"},
      {L"--migrate-direct-player", RunMode::kMigrateDirectPlayer, ""},
      {L"  --MIGRATE-DIRECT-PLAYER ", RunMode::kMigrateDirectPlayer, ""},
      {L"--migrate-direct-player x", RunMode::kBadUsage, ""},
      {L"--uninstall", RunMode::kUninstall, ""},
      {L" --UNINSTALL", RunMode::kUninstall, ""},
      {L"--uninstall now", RunMode::kBadUsage, ""},
      {L"--install", RunMode::kBadUsage, ""},
      {L"/install-all D:", RunMode::kBadUsage, ""},
      {L"-", RunMode::kBadUsage, ""},
      {L"/S", RunMode::kBadUsage, ""},
      {L"--help", RunMode::kHelp, ""},
      {L" --Help ", RunMode::kHelp, ""},
      {L"/?", RunMode::kHelp, ""},
      {L"--help me", RunMode::kBadUsage, ""},
      // A destination must name a drive; the diagnostics judge their argument themselves.
      {L"--install-all banana", RunMode::kBadUsage, "banana"},
      {L"--install-all \" D:\\ \"", RunMode::kBadUsage, " D:\\ "},
      {L"--preflight \"banana\"", RunMode::kBadUsage, "banana"},
      {L"--install-all \\\\server\\share", RunMode::kInstallAll, "\\\\server\\share"},
      {L"--install-all d:Games", RunMode::kInstallAll, "d:Games"},
      {L"--debug-com banana", RunMode::kDebugCom, "banana"},
  };
  for (const auto& c : cases) {
    // The wide line is narrowed one unit at a time so that gtest can print the trace; the rows are
    // ASCII, so nothing is lost.
    SCOPED_TRACE(std::string(c.line, c.line + std::wcslen(c.line)));
    RunRequest request = ParseCommandLine(c.line);
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(request.argument, c.argument);
  }
}

struct SourceCase {
  const wchar_t* line;
  RunMode mode;
  const char* argument;
  const wchar_t* source;  // null: no package source
};

TEST(RunModesTest, APackageSourceAtTheEndOfTheLineIsTakenOffBeforeTheRowsAreTested) {
  // A source value in quotes loses its quotes and keeps non-ASCII characters, since package_source
  // stays wide. An option with no value gives a present but empty source. The option alone leaves
  // an empty line, which opens the wizard.
  const SourceCase cases[] = {
      {L"--install-all D: --package-source E:\\Packages", RunMode::kInstallAll, "D:",
       L"E:\\Packages"},
      {L"--install-all --PACKAGE-SOURCE https://mirror.example/3.9.1.1/ ", RunMode::kInstallAll,
       "", L"https://mirror.example/3.9.1.1/"},
      {L"--install-all \"D:\\\" --package-source \"E:\\Pacotes do Jos\u00e9\"",
       RunMode::kInstallAll, "D:\\", L"E:\\Pacotes do Jos\u00e9"},
      {L"--package-source E:\\Packages", RunMode::kWizard, "", L"E:\\Packages"},
      {L"--preflight D: --package-source E:\\Packages", RunMode::kPreflight, "D:",
       L"E:\\Packages"},
      {L"--install-all D: --package-source", RunMode::kInstallAll, "D:", L""},
      {L"--install-all D:", RunMode::kInstallAll, "D:", nullptr},
      // Only the option as a word of its own counts.
      {L"--install-all D:--package-source E:", RunMode::kInstallAll, "D:--package-source E:",
       nullptr},
      {L"--install-all D: --package-sources E:", RunMode::kInstallAll,
       "D: --package-sources E:", nullptr},
  };
  for (const auto& c : cases) {
    // PrintToString is used because a line may hold characters that narrowing would mangle.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    RunRequest request = ParseCommandLine(c.line);
    EXPECT_EQ(request.mode, c.mode);
    EXPECT_EQ(request.argument, c.argument);
    // Presence is checked with ASSERT first, so the dereference below runs only when a source
    // exists.
    ASSERT_EQ(request.package_source.has_value(), c.source != nullptr);
    if (c.source) {
      EXPECT_EQ(*request.package_source, c.source);
    }
  }
}

// The uninstall entry starts the installer's copy without arguments: a plain start opens the
// wizard, whose home screen offers the uninstall of a detected installation.
TEST(RunModesTest, StartedFromTheUninstallEntryTheInstallerOpensTheWizard) {
  EXPECT_EQ(ParseCommandLine(L"").mode, RunMode::kWizard);
}

TEST(RunModesTest, ArgumentKeepsOnlyTheLowByteOfEachUnit) {
  std::wstring line = L"--install-all ";
  line.push_back(static_cast<wchar_t>(0x0144));  // the low byte is 'D'
  line += L":";
  // Each unit is cut to its low byte, so 0x0144 becomes 'D' and the argument reads D:.
  EXPECT_EQ(ParseCommandLine(line).argument, "D:");
}

TEST(CrashRecordTest, FourLinesInTheirFormat) {
  int marker = 0;
  platform::ExceptionDetails details{true, 0xC0000005u, &marker};
  char buffer[kCrashRecordBytes];
  // FormatCrashRecord returns the number of bytes it wrote into buffer, which serves as the
  // string's length.
  std::string record(buffer, FormatCrashRecord(details, 4321, 77, buffer));
  char address[32];
  // The expected address is the marker's pointer printed as 16 upper-case hex digits, padded with
  // zeros.
  std::snprintf(address, sizeof address, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&marker)));
  // Four CRLF-ended lines: the code as 0x plus eight hex digits, the address, then both ids in
  // decimal.
  EXPECT_EQ(record, std::string("exception_code=0xC0000005\r\nexception_address=") + address +
                        "\r\nprocess_id=4321\r\nthread_id=77\r\n");
  // Default-constructed details print a zero code and sixteen zeros for the address.
  EXPECT_EQ(std::string(buffer, FormatCrashRecord(platform::ExceptionDetails{}, 1, 2, buffer)),
            "exception_code=0x00000000\r\nexception_address=0000000000000000\r\nprocess_id=1\r\n"
            "thread_id=2\r\n");
}

}  // namespace
}  // namespace vellmora
