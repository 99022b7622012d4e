#pragma once
// What keeps the Engine from being installed while it is in use: the product's own programs
// running from its folders, or this installer started from inside the installation it would
// replace. Nothing is stopped here: a running emulator is the user's to close, with its disk
// written out.

#include <string>

namespace vellmora {

class InstallerEngine;

// The message that stops the installation; empty when it may go on.
std::string ProductInUseMessage(const InstallerEngine& engine);

}  // namespace vellmora
