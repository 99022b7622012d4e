#pragma once
// The copy of the installer that the uninstall entry starts: Windows lists a program among the
// installed ones only with an "UninstallString", and the installer the user ran may be gone
// from Downloads by the time they want it back.
//
// The copy lives in a folder of its own, <ProgramData>\Vellmora-Installer\Setup-<GUID>, created
// exclusively with an access list that admits only LocalSystem and the Administrators group, so
// that nobody else can plant a DLL beside a program an administrator will start. Its parent is
// used only when this call created it or when it is a real directory owned by LocalSystem or the
// Administrators group: whoever owns the parent could rename the copy's folder away and put one
// of their own in its place. The parent is held open, without delete sharing, while the copy is
// made.

#include <string>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;

inline constexpr const wchar_t* kInstallerCopyName = L"VellmoraSetup.exe";

// Copies the running executable into a new private folder; the copy's path, or empty after one
// log line (and with nothing left behind). earlier_uninstall_string is what the uninstall entry
// names now: the copy it names is the one the new copy replaces.
//
// A run that stops between making a copy and the uninstall entry's naming it, or between that and
// the earlier copy's removal, leaves a folder that nothing names. So before the copy's folder
// exists, the product key records (kInstallerCopiesValue, '|' between them) the new copy and the
// earlier one, flushed to disk; ForgetInstallerCopies drops the record once every copy it names
// is gone or named by the entry. RemoveUnnamedInstallerCopies, at the next run, removes each
// recorded copy's folder that the entry does not name and that is not the running installer's:
// only when it has a copy's name under this machine's installer folder, is a real directory (no
// link) and is owned by the Administrators group or LocalSystem. A folder that stays is named in
// the log, and so is one that cannot go; either way the record goes.
// The uninstall removes the product key, and the record with it, before the entry and then the
// copy: a run stopped between the entry and the copy leaves one that nothing names. So every
// folder of a copy's name in the installer folder is taken as if it were recorded.
inline constexpr const wchar_t* kInstallerCopiesValue = L"UnfinishedInstallerCopies";
platform::Path CopyInstallerForUninstall(InstallerEngine& engine,
                                         const std::wstring& earlier_uninstall_string = {});
void RemoveUnnamedInstallerCopies(InstallerEngine& engine);
void ForgetInstallerCopies();
// A copy that RemoveUnnamedInstallerCopies would remove is there. Changes nothing: the owner must
// show as LocalSystem or the Administrators group, which Wine never shows, so there only the
// next installation removes such a copy.
bool UnnamedInstallerCopyPresent(const InstallerEngine& engine);

// Removes the folder of the copy that an earlier uninstall string named, when it has the shape of
// one of these copies under this machine's installer folder and is not the current one. A folder
// that cannot go is a warning: it costs disk space, nothing else.
void RemoveEarlierInstallerCopy(InstallerEngine& engine,
                                const std::wstring& earlier_uninstall_string,
                                const platform::Path& current_copy);

// The uninstall entry that named a copy is gone: the copy goes too. The running program cannot
// delete itself, so when the copy is the running installer (the uninstall entry started it), its
// file and then its folder are scheduled for deletion at the next restart, in one log line.
void ReleaseInstallerCopy(InstallerEngine& engine, const std::wstring& uninstall_string);

}  // namespace vellmora
