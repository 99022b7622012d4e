#pragma once
// Starting the installed player with the Pie64 instance. The installer runs elevated, and a
// player started from it would run elevated too, reading and writing the user's profile, where
// the user can plant anything, as administrator. Only the desktop's own shell starts it, as the
// signed-in user; where no desktop shell takes the request, the player is not started at all and
// the log tells the user how to start it.

namespace vellmora {

class InstallerEngine;
class MachineOperationLock;

// Asks the desktop shell to open "Vellmora.exe" with "--instance Pie64" in its folder, releases
// the lock as soon as the shell has answered, and logs the outcome. True when the shell took the
// request.
bool StartPlayer(InstallerEngine& engine, MachineOperationLock* machine_lock);

}  // namespace vellmora
