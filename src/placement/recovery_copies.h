#pragma once
// The copies of the user's earlier data that the product keeps: the previous data directory of
// each Engine reinstall (<data dir>.ostrevin-old-<id>) and the previous instance of each Pie64
// replacement (Vellmora.ostrevin-backup-<id>, whose Pie64 holds the old Data.vhdx). None is
// deleted without the user's say, so each stays in the product key's record until it is gone:
// the value kRecoveryCopiesValue lists every copy, oldest first, separated by '|' (no Windows
// path holds one). The single values of earlier versions still name the newest copy of each
// kind, for whatever reads only them, and a record made of only those values is read too.

#include <string>
#include <vector>

#include "platform/types.h"

namespace vellmora {

class InstallerEngine;
using platform::Path;

inline constexpr const wchar_t* kRecoveryCopiesValue = L"RecoveryCopies";
// The newest copy of each kind, as earlier versions recorded it.
inline constexpr const wchar_t* kPreviousDataDirectoryValue =
    L"PreviousEngineProgramDataRecoveryPath";
inline constexpr const wchar_t* kPreviousPie64Value = L"PreviousPie64RecoveryPath";

// Adds copy to the record and names it the newest of its kind (newest_value, one of the two
// above). False when the product key could not be written.
bool RecordRecoveryCopy(const wchar_t* newest_value, const Path& copy);

// Every recorded copy that is still there, oldest first. A copy that is gone leaves the record
// (and the single value that named it).
std::vector<Path> KeptRecoveryCopies();

// KeptRecoveryCopies, each named in one "Recovery notice: " line with what it weighs.
std::vector<Path> NameKeptRecoveryCopies(InstallerEngine& engine);

// " Earlier Vellmora data stays at <copy>, <copy>." for a finishing message; empty for none.
std::string EarlierDataSentence(const std::vector<Path>& copies);

}  // namespace vellmora
