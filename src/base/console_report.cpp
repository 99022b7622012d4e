/*
 * Prints the installer's reporting on the terminal attached to the process. Every public method
 * takes lock_ and clears any in-place progress line before it writes, so log text never runs into
 * the bar. On a console, Progress redraws that bar whenever the whole percent changes; on a
 * redirection it prints a line whenever a new tenth is reached. AttachTerminal creates one report
 * for the whole process on first use, and the engine-facing functions route through it.
 */
#include "base/console_report.h"

#include <cmath>

#include "base/install_log.h"
#include "base/installer_engine.h"
#include "base/text.h"
#include "platform/security.h"

namespace vellmora {
namespace {

constexpr int kBarWidth = 30;
// Wider than the drawn progress line, so that blanking it leaves nothing of it behind.
constexpr std::size_t kProgressLineWidth = kBarWidth + 8;

// The value is truncated, not rounded: 0.257 gives 25, and a negative value gives 0.
int WholePercent(float fraction) {
  if (!(fraction > 0.0f)) return 0;  // NaN included
  if (fraction >= 1.0f) return 100;
  return static_cast<int>(std::floor(fraction * 100.0f));
}

}  // namespace

// Text arrives as UTF-8 and is widened before it is written to the console.
void ConsoleReport::Write(const std::string& utf8) { platform::WriteConsoleW(FromUtf8(utf8)); }

void ConsoleReport::ClearProgressLine() {
  if (!progress_shown_) return;
  // The carriage return goes back to column 0, the spaces blank the old bar, and the second return
  // leaves the cursor where the next text starts.
  Write("\r" + std::string(kProgressLineWidth, ' ') + "\r");
  progress_shown_ = false;
}

void ConsoleReport::DrawProgressLine() {
  // For example, 25 percent fills 25 * 30 / 100 = 7 cells, and the other 23 are dots.
  const int filled = percent_ * kBarWidth / 100;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
  std::string number = std::to_string(percent_);
  // The number is padded to three characters, so "5%" and "100%" end in the same column; percent_
  // is at most 100 here.
  Write(bar + std::string(3 - number.size(), ' ') + number + "%");
  progress_shown_ = true;
}

void ConsoleReport::Line(const std::string& clock, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  // The progress line is remembered before clearing, so the bar is redrawn under the new log line.
  const bool redraw = progress_shown_;
  ClearProgressLine();
  Write(clock + " " + text + "\r\n");
  if (redraw) DrawProgressLine();
}

void ConsoleReport::Progress(float fraction) {
  std::lock_guard<std::mutex> guard(lock_);
  int percent = WholePercent(fraction);
  if (kind_ == platform::ConsoleKind::kConsole) {
    // percent_ starts at -1, so the first call always draws.
    if (percent == percent_) return;
    percent_ = percent;
    DrawProgressLine();
    return;
  }
  // A new band may start lower; only the tenth it reaches is news.
  int tenth = percent / 10 * 10;
  // Only a repeat of the last tenth is suppressed. For example, 40 followed by 37 prints 30.
  if (percent_ >= 0 && tenth == percent_) return;
  percent_ = tenth;
  Write("Progress: " + std::to_string(tenth) + "%\r\n");
}

void ConsoleReport::Notice(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearProgressLine();
  std::string lines;
  for (char c : text) {
    // Each line feed becomes CRLF, which is the line ending the other writes here use.
    if (c == '\n') lines += '\r';
    lines += c;
  }
  Write(lines + "\r\n");
}

void ConsoleReport::Finish(const std::string& title, const std::string& message) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearProgressLine();
  // Resetting percent_ makes the next operation's first progress value print, even if it equals
  // the last one.
  percent_ = -1;
  Write(message.empty() ? title + "\r\n" : title + ": " + message + "\r\n");
}

void ConsoleReport::Exit(int exit_code, const std::string& log_path) {
  std::lock_guard<std::mutex> guard(lock_);
  ClearProgressLine();
  Write("Exit code " + std::to_string(exit_code) + "; the installation log is " + log_path +
        "\r\n");
}

platform::ConsoleKind AttachTrustedConsole() {
  bool parent_elevated = false;
  const bool parent_console_allowed =
      platform::GetParentProcessElevation(&parent_elevated) == platform::kErrorSuccess &&
      parent_elevated;
  return platform::AttachParentConsole(parent_console_allowed);
}

ConsoleReport* AttachTerminal() {
  // The static is initialised once, in a thread-safe way, so the parent console is attached at
  // most once per process.
  static const platform::ConsoleKind kind = AttachTrustedConsole();
  if (kind == platform::ConsoleKind::kNone) return nullptr;
  // Lives as long as the process: a detached worker may still report while the entry returns.
  static ConsoleReport report(kind);
  return &report;
}

void AttachConsoleReport(InstallerEngine& engine) { engine.console = AttachTerminal(); }

void ReportExitCode(InstallerEngine& engine, int exit_code) {
  // The shared terminal is used; engine.console only tells whether one was attached.
  if (engine.console) ReportExitCode(exit_code);
}

void ReportExitCode(int exit_code) {
  if (ConsoleReport* terminal = AttachTerminal()) {
    terminal->Exit(exit_code, ToUtf8(InstallLog::Instance().CurrentPath()));
  }
}

void ReportRejection(InstallerEngine& engine, const std::string& line) {
  // The log line is written whether or not a terminal exists.
  WriteDiagnostic(line);
  if (engine.console) engine.console->Notice(line);
}

}  // namespace vellmora
