#pragma once
// What the wizard would show of a command-line run, on the terminal it was started from: the
// visible log lines (stage changes among them), the progress and the final message. On a console
// the progress is one line redrawn in place below the log; into a file or a pipe it is a line of
// its own at every tenth, so that a captured run reads as a plain log.
//
// The installer's reporting (progress_report.h, InstallerEngine::SetProgress) feeds it once it is
// attached to the engine, so every command-line mode reaches the terminal without code of its own.
// Safe from any thread; never called under the InstallerEngine lock.

#include <mutex>
#include <string>

#include "platform/console.h"

namespace vellmora {

class InstallerEngine;

class ConsoleReport {
 public:
  explicit ConsoleReport(platform::ConsoleKind kind) : kind_(kind) {}

  // clock: the "[hh:mm:ss]" the visible log shows beside the line.
  void Line(const std::string& clock, const std::string& text);
  // Overall progress, 0 to 1; only a change of a whole percent (a tenth when redirected) prints.
  void Progress(float fraction);
  // Text of its own, outside any operation (a rejection, the usage): printed as it is, one line
  // ending per line.
  void Notice(const std::string& text);
  // The end of an operation: the wizard's final title and message.
  void Finish(const std::string& title, const std::string& message);
  // The last line of the run: its exit code and where the installation log is, which also says
  // why a run that ended before any operation (a rejected drive, a busy machine) printed nothing.
  void Exit(int exit_code, const std::string& log_path);

 private:
  void Write(const std::string& utf8);
  void ClearProgressLine();
  void DrawProgressLine();

  const platform::ConsoleKind kind_;
  std::mutex lock_;
  int percent_ = -1;             // the last percent printed, -1 before any
  bool progress_shown_ = false;  // a console progress line sits below the log
};

// Finds the terminal to print to (platform::AttachParentConsole): output handed down to the
// process (a redirection) always, the parent's console only when the parent runs elevated too.
// Every process attached to a console ends when its window is closed: an unelevated one must not
// be able to end an elevated installation half-way, nor read what it prints. A parent that has
// ended or cannot be asked counts as unelevated.
platform::ConsoleKind AttachTrustedConsole();
// The process's terminal (AttachTrustedConsole), attached on the first call; null when there is
// none.
ConsoleReport* AttachTerminal();
// Attaches the process's terminal to the engine's reporting, for the rest of the process; with no
// terminal the engine reports as before and nothing is printed.
void AttachConsoleReport(InstallerEngine& engine);
// Prints the run's last line when a terminal is attached.
void ReportExitCode(InstallerEngine& engine, int exit_code);
// As ReportExitCode, for a run that ended before it needed the engine (bad usage).
void ReportExitCode(int exit_code);
// Why a run ends before any operation starts: one line in the installation log, and on the
// engine's terminal when it has one. Never called under the InstallerEngine lock.
void ReportRejection(InstallerEngine& engine, const std::string& line);

}  // namespace vellmora
