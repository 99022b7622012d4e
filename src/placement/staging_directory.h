#pragma once
// A staging directory lives from CreateStagingDirectory until its owner calls
// RemoveStagingDirectory, on success and on every failure path. Both it and its shared parent
// ".VellmoraInstaller" admit only LocalSystem and the Administrators group from the moment they
// exist, so that nothing an ordinary user can write is ever loaded by the elevated tools run
// from it.

#include <string>

namespace vellmora {

class InstallerEngine;

// <drive root of install_base>\.VellmoraInstaller\Vellmora-<GUID>, recorded in the recovery
// journal, then created exclusively and secured; empty (after one log line) when it cannot be
// recorded, created or secured.
std::wstring CreateStagingDirectory(InstallerEngine& engine);
// Removes the staging directory's tree (without following links; errors ignored), its journal
// record once nothing of it is left, and the shared parent when this was its last staging
// directory.
void RemoveStagingDirectory(const std::wstring& path);
// "...\.VellmoraInstaller\Vellmora-*": the only paths the two functions above ever remove.
bool HasStagingDirectoryShape(const std::wstring& path);

}  // namespace vellmora
