#pragma once
// The wizard thread's body: creates the window, runs the frame loop and returns when the window
// has been closed (true), or at once when it cannot be shown (false, after a "WIZARD: " line in
// the log).

namespace vellmora {

bool RunInstallerWindow();

}  // namespace vellmora
