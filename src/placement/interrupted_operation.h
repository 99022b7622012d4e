#pragma once
// The next run's half of the recovery journal: at the start of every operation that changes the
// installation, under the machine lock, a journal left by a process that no longer runs is
// completed before anything else happens. First of all the folder that holds the data directory
// must prove itself (data_base.h): one that does not refuses the operation, with nothing changed.
//   - Roots that were not committed roll back: a backup whose target is missing, or holds the
//     journal's own activated tree, goes back to the target; the journal's staging trees go.
//   - Committed roots stay; their backups are dealt with as the commit does (the ProgramData
//     one kept and recorded, the product's own others removed, anything else kept and named).
//   - The preserved Pie64 data goes back where the Pie64 directory lacks "Data.vhdx"; where the
//     directory has one, the recovery root stays and is recorded for manual recovery.
//   - Then the staging directories of processes that no longer run go (abandoned_staging.h).
// Every action is a "Recovery notice: " line. Before anything moves, every tree the journal
// names is checked: one that cannot be read (or holds a link) makes the recovery refuse, with
// nothing deleted and the journal kept for the next try. The completion ends the product's
// processes by force, so a running "Vellmora.exe" (or another of the product's programs) makes it
// refuse instead, journal kept: the operations run their own process checks before it, with
// their own messages. A journal whose process still runs is left alone, and the operation refuses
// as busy.

#include <string>

namespace vellmora {

class InstallerEngine;

// True when there was no journal or it is completed and gone; otherwise *message is the
// operation's user message, and *busy (when given) says whether the journal is that of an
// operation still in progress in another process, which a caller reports as a busy machine.
bool RecoverInterruptedOperation(InstallerEngine& engine, std::string* message,
                                 bool* busy = nullptr);

// What RecoverInterruptedOperation would do now, decided without changing anything.
struct InterruptedOperationOutlook {
  enum class Kind {
    kNone,       // no journal: text empty
    kCompletes,  // the journal of an ended operation, which the recovery completes first
    kRefuses,    // the journal or one of its trees cannot be read
    kBusy,       // the journal of an operation that runs in another process
  };
  Kind kind = Kind::kNone;
  std::string text;  // one sentence
};
InterruptedOperationOutlook LookAtInterruptedOperation();

}  // namespace vellmora
