#pragma once
// The recovery journal: what an operation that moves the user's trees has on the way, kept in
// the product key so that the next run can finish it when this process dies half-way (killed
// from the Task Manager, a power cut, a restart for updates). Its one value is written and
// flushed before the first rename of anything of the user's and updated at each state the
// recovery must tell apart; it is removed when the operation ends in a final state, and only by
// the process that owns it.
//
//   started    the operation is about to move the user's Pie64 data aside (or did: the Pie64
//              recovery root is named before the rename) and to prepare its roots' staging trees
//              (named before the first of them is made); nothing of the roots has moved yet
//   preserved  the roots' current trees are at their backup names (written before the first of
//              them moves, as "preserving", and again once all have)
//   activated  the new trees are at the install names
//   committed  the new trees stay: what is left is the commit's own clean-up
//
// Each tree the operation moves aside is recorded with its identity (file id and owner) before
// it moves, so that the recovery puts back only that very tree, never one planted at its name.
// Journals of earlier builds lack it: their trees are not put back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/entry_identity.h"
#include "placement/root_transaction.h"

namespace vellmora {

inline constexpr const wchar_t* kRecoveryJournalValue = L"RecoveryJournal";

inline constexpr const char* kJournalStarted = "started";
inline constexpr const char* kJournalPreserving = "preserving";
inline constexpr const char* kJournalPreserved = "preserved";
inline constexpr const char* kJournalActivated = "activated";
inline constexpr const char* kJournalCommitted = "committed";

struct JournalRoot {
  std::string name;
  bool destination_existed = false;
  Path target;
  Path staging;
  Path backup;
  // The tree that was at the target when the operation moved it to the backup name.
  std::optional<EntryIdentity> moved;
};

struct RecoveryJournal {
  std::string operation;  // "engine" or "pie64"
  std::wstring transaction_id;
  std::string state = kJournalStarted;
  std::uint32_t process_id = 0;
  std::uint64_t process_start = 0;
  Path pie64_recovery_root;
  // The Pie64 directory that was moved into the recovery root.
  std::optional<EntryIdentity> pie64_moved;
  std::vector<JournalRoot> roots;
  // Set only in a staging directory's own record (operation "staging").
  Path staging_directory;
};

std::wstring FormatJournal(const RecoveryJournal& journal);
// False for a text that is not a whole journal.
bool ParseJournal(const std::wstring& text, RecoveryJournal* journal);

enum class JournalRead { kAbsent, kPresent, kUnreadable };
JournalRead ReadJournal(RecoveryJournal* journal);
// The same for another value of the product key that holds a journal's text.
JournalRead ReadJournalValue(const std::wstring& value_name, RecoveryJournal* journal);

// The journal's owner: this process, with its start time.
bool OwnedByThisProcess(const RecoveryJournal& journal);
// Whether the journal's owner runs elsewhere: its id with the same start time. One that cannot be
// asked (a protected process) may be it, and counts as running; this process counts as not.
bool OwnerRunsElsewhere(const RecoveryJournal& journal);

// The procedures' calls, one per state. Each is a read, change and flushed write of the value;
// false when it could not be written, and then the caller must not move anything.
bool BeginJournal(const char* operation);
// moved: the Pie64 directory about to be renamed into the recovery root.
bool JournalPie64RecoveryRoot(const Path& recovery_root, const EntryIdentity& moved);
// Records (or updates, by name) the roots and sets the state.
bool JournalRoots(const std::vector<RootTransaction>& records, const char* state);
bool JournalState(const char* state);
// Removes this process's journal; a journal of another process stays.
void EndJournal();
// An operation that ends with its journal kept (what it left is for the next operation to
// complete) hands it over: the owner's start time becomes 0, so that no process, this one
// included, takes the journal for that of an operation still in progress. Nothing when this
// process's operation began no journal or ended it.
void HandOverJournal();
// Hands this process's journal over when it leaves scope unless that was done: an operation
// declares it right after its machine lock, so that even an exception hands the journal over
// before the lock goes.
class JournalHandover {
 public:
  JournalHandover() = default;
  ~JournalHandover();
  JournalHandover(const JournalHandover&) = delete;
  JournalHandover& operator=(const JournalHandover&) = delete;
};
// Removes whatever journal there is: the recovery completed it.
bool RemoveJournal();

// The staging directories (<drive>\.VellmoraInstaller\Vellmora-<GUID>) are made before the
// machine lock, by processes that may run side by side, so each has a record of its own: the
// sub-key kStagingJournalPrefix + its name of the product key, whose default value is written and
// flushed before the directory is made, and which is removed once the directory is gone. A
// sub-key, so that a process removing the product key once it is empty can never take a record
// written meanwhile along (the deletion refuses a key with sub-keys); earlier versions kept the
// record in a value of that name, which is still read and removed. A record whose process no
// longer runs names a tree that nothing will remove but the next run.
inline constexpr const wchar_t* kStagingJournalPrefix = L"RecoveryStaging-";
bool JournalStagingDirectory(const Path& directory);
// Removes the record; then, when no other operation runs, the product key and the vendor's key
// if nothing is left in them (a first installation that failed before it wrote anything).
bool ForgetStagingDirectory(const Path& directory);
// Every readable staging record, whatever its owner.
std::vector<RecoveryJournal> ReadStagingJournals();

}  // namespace vellmora
