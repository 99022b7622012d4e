/*
 * Keeps the recovery journal as text in one value of the product key under HKLM: FormatJournal
 * writes one "key=value" line per field, and ParseJournal reads it back, rejecting the whole text
 * on any unknown key or malformed line. After BeginJournal writes a fresh journal, each later
 * change goes through Update: it reads the journal, proceeds only when this process owns it (id
 * plus start time), applies the change and writes it back flushed. g_begun records that this
 * process began the journal, so EndJournal and HandOverJournal act at most once for it. Staging
 * directories have separate records in sub-keys named after them, and the older value-form records
 * are read alongside.
 */
#include "placement/recovery_journal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "base/empty_product_keys.h"
#include "base/machine_operation_lock.h"
#include "base/path_helpers.h"
#include "base/product_registry_key.h"
#include "base/registry_access.h"
#include "platform/process.h"
#include "platform/system.h"

namespace vellmora {
namespace {

// One line a field; a root is "<name>|<existed>|<target>|<staging>|<backup>", followed by
// "|<volume serial>|<file index>|<owner SID>" once its target's identity is known (paths hold no
// '|'); the Pie64 directory's identity is a line of those last three.
constexpr wchar_t kSeparator = L'|';

// Every separator splits, and empty parts are kept: "a||b" gives three parts, "" gives one empty
// part, and a trailing separator adds an empty last part. ParseJournal counts root fields on this.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // With end at npos, substr takes the rest of the text.
    parts.push_back(text.substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// Both convert character by character, with no encoding conversion.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool ParseNumber(const std::wstring& text, std::uint64_t* value) {
  // Twenty is the digit count of the largest 64-bit value; only digits pass, so no sign, space or
  // prefix reaches wcstoull.
  if (text.empty() || text.size() > 20) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  *value = std::wcstoull(text.c_str(), nullptr, 10);
  return true;
}

// Gives "<volume>|<index>|<owner SID>", for example "3|42|<sid>", the three trailing fields
// ParseIdentity reads back.
std::wstring FormatIdentity(const EntryIdentity& identity) {
  return std::to_wstring(identity.file.volume_serial) + kSeparator +
         std::to_wstring(identity.file.file_index) + kSeparator + identity.owner_sid;
}

// parts[first..first+2] as an identity; false when they are not one.
bool ParseIdentity(const std::vector<std::wstring>& parts, std::size_t first,
                   EntryIdentity* identity) {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  // The three fields must be the last of parts (exactly first + 3 in all), the volume serial must
  // fit 32 bits, and the SID must not be empty.
  if (parts.size() != first + 3 || !ParseNumber(parts[first], &volume) ||
      volume > 0xFFFFFFFFull || !ParseNumber(parts[first + 1], &index) ||
      parts[first + 2].empty()) {
    return false;
  }
  identity->file.volume_serial = static_cast<std::uint32_t>(volume);
  identity->file.file_index = index;
  identity->owner_sid = parts[first + 2];
  return true;
}

// The start time goes with the id, so that a later process given a dead owner's id is not taken
// for that owner.
bool ThisProcess(std::uint32_t* id, std::uint64_t* start) {
  *id = platform::GetCurrentProcessId();
  return platform::GetProcessStartTime(*id, start) == platform::kErrorSuccess;
}

// Flushed, so that the journal is on disk before the rename it announces.
bool WriteJournal(const RecoveryJournal& journal) {
  return WriteRegistryStringFlushed(RegistryRoot::kLocalMachine, kProductKey,
                                    kRecoveryJournalValue, FormatJournal(journal));
}

// Changes this process's journal; with none begun there is nothing to record.
template <typename Change>
bool Update(Change change) {
  RecoveryJournal journal;
  JournalRead read = ReadJournal(&journal);
  // No journal means no operation of this process began one; true lets the caller go on.
  if (read == JournalRead::kAbsent) return true;
  // An unreadable journal or another process's is left as it is, and false tells the caller not to
  // move anything.
  if (read == JournalRead::kUnreadable || !OwnedByThisProcess(journal)) return false;
  change(journal);
  return WriteJournal(journal);
}

// For example, a directory ending in "Vellmora-<GUID>" gives "RecoveryStaging-Vellmora-<GUID>".
std::wstring StagingValueName(const Path& directory) {
  return kStagingJournalPrefix + LastComponent(directory);
}

// A staging record's own sub-key of the product key (its text is the key's default value).
std::wstring StagingRecordKey(const std::wstring& name) {
  return std::wstring(kProductKey) + L"\\" + name;
}

// The journal text in value_name (null: the default value) of key, below HKLM.
JournalRead ReadJournalAt(const std::wstring& key_path, const wchar_t* value_name,
                          RecoveryJournal* journal) {
  platform::RegistryKey key;
  platform::Win32Error error = platform::RegOpenKeyExW(
      RegistryRoot::kLocalMachine, key_path,
      platform::kKeyQueryValue | ViewMaskOf(RegistryRoot::kLocalMachine), &key);
  // A missing key, like a missing value below, reads as no journal; any other failure, an
  // unreadable string or a text ParseJournal rejects reads as unreadable.
  if (error == platform::kErrorFileNotFound) return JournalRead::kAbsent;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (error == platform::kErrorSuccess) {
    // A size-only query, so that a missing value is told apart from other errors before the text
    // is read.
    error = platform::RegQueryValueExW(key, value_name, &type, nullptr, &size);
  }
  if (error == platform::kErrorFileNotFound) return JournalRead::kAbsent;
  std::wstring text;
  if (error != platform::kErrorSuccess ||
      !ReadRegistryString(RegistryRoot::kLocalMachine, key_path.c_str(), value_name, &text) ||
      !ParseJournal(text, journal)) {
    return JournalRead::kUnreadable;
  }
  return JournalRead::kPresent;
}

// The names of the product key's values (sub_keys false) or sub-keys that are staging records.
std::vector<std::wstring> StagingRecordNames(bool sub_keys) {
  std::vector<std::wstring> names;
  platform::RegistryKey key;
  if (platform::RegOpenKeyExW(RegistryRoot::kLocalMachine, kProductKey,
                              platform::kKeyQueryValue | platform::kKeyEnumerateSubKeys |
                                  ViewMaskOf(RegistryRoot::kLocalMachine),
                              &key) != platform::kErrorSuccess) {
    return names;
  }
  std::wstring name;
  std::uint32_t type = 0;
  // Enumeration stops at the first index that does not return success, the end of the list
  // included.
  for (std::uint32_t index = 0;
       (sub_keys ? platform::RegEnumKeyExW(key, index, 256, &name)
                 : platform::RegEnumValueW(key, index, &name, &type)) == platform::kErrorSuccess;
       ++index) {
    // A starts-with test: rfind from position 0 matches only a prefix.
    if (name.rfind(kStagingJournalPrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Set while an operation of this process has a journal of its own: only that operation's end
// removes it, never the end of a later one that found an older journal it could not complete.
std::atomic<bool> g_begun{false};

}  // namespace

// Optional fields are left out: pie64_moved only when set, staging only when not empty. A root
// line has five fields, or eight when its moved identity is set.
std::wstring FormatJournal(const RecoveryJournal& journal) {
  std::wstring text = L"operation=" + Widen(journal.operation) + L"\n";
  text += L"transaction=" + journal.transaction_id + L"\n";
  text += L"state=" + Widen(journal.state) + L"\n";
  text += L"process=" + std::to_wstring(journal.process_id) + L"\n";
  text += L"process_start=" + std::to_wstring(journal.process_start) + L"\n";
  text += L"pie64_recovery=" + journal.pie64_recovery_root + L"\n";
  if (journal.pie64_moved) text += L"pie64_moved=" + FormatIdentity(*journal.pie64_moved) + L"\n";
  if (!journal.staging_directory.empty()) {
    text += L"staging=" + journal.staging_directory + L"\n";
  }
  for (const JournalRoot& root : journal.roots) {
    text += L"root=" + Widen(root.name) + kSeparator + (root.destination_existed ? L"1" : L"0") +
            kSeparator + root.target + kSeparator + root.staging + kSeparator + root.backup +
            (root.moved ? kSeparator + FormatIdentity(*root.moved) : L"") + L"\n";
  }
  return text;
}

bool ParseJournal(const std::wstring& text, RecoveryJournal* journal) {
  RecoveryJournal parsed;
  // Cleared so that a text with no state line fails at the end instead of keeping the default
  // "started".
  parsed.state.clear();
  bool have_process = false;
  bool have_start = false;
  for (const std::wstring& line : Split(text, L'\n')) {
    if (line.empty()) continue;
    const std::size_t equals = line.find(L'=');
    // A non-empty line without '=' rejects the whole journal.
    if (equals == std::wstring::npos) return false;
    const std::wstring key = line.substr(0, equals);
    const std::wstring value = line.substr(equals + 1);
    std::uint64_t number = 0;
    if (key == L"operation") {
      parsed.operation = Narrow(value);
    } else if (key == L"transaction") {
      parsed.transaction_id = value;
    } else if (key == L"state") {
      parsed.state = Narrow(value);
    } else if (key == L"process") {
      // The process id must fit 32 bits.
      if (!ParseNumber(value, &number) || number > 0xFFFFFFFFull) return false;
      parsed.process_id = static_cast<std::uint32_t>(number);
      have_process = true;
    } else if (key == L"process_start") {
      if (!ParseNumber(value, &number)) return false;
      parsed.process_start = number;
      have_start = true;
    } else if (key == L"pie64_recovery") {
      parsed.pie64_recovery_root = value;
    } else if (key == L"staging") {
      parsed.staging_directory = value;
    } else if (key == L"pie64_moved") {
      EntryIdentity moved;
      if (!ParseIdentity(Split(value, kSeparator), 0, &moved)) return false;
      parsed.pie64_moved = std::move(moved);
    } else if (key == L"root") {
      const std::vector<std::wstring> parts = Split(value, kSeparator);
      // Five or eight fields; any other count, such as six, is rejected, as are an empty name,
      // target, staging or backup and an existed flag other than "0" or "1".
      if ((parts.size() != 5 && parts.size() != 8) || parts[0].empty() ||
          (parts[1] != L"0" && parts[1] != L"1") || parts[2].empty() || parts[3].empty() ||
          parts[4].empty()) {
        return false;
      }
      // The trailing {} leaves moved empty until the identity fields are parsed.
      JournalRoot root{Narrow(parts[0]), parts[1] == L"1", parts[2], parts[3], parts[4], {}};
      if (parts.size() == 8) {
        EntryIdentity moved;
        if (!ParseIdentity(parts, 5, &moved)) return false;
        root.moved = std::move(moved);
      }
      parsed.roots.push_back(std::move(root));
    } else {
      return false;
    }
  }
  // A repeated scalar key keeps its last value, while root lines accumulate; process, start and
  // state are required.
  if (!have_process || !have_start || parsed.state.empty()) return false;
  *journal = std::move(parsed);
  return true;
}

JournalRead ReadJournal(RecoveryJournal* journal) {
  return ReadJournalValue(kRecoveryJournalValue, journal);
}

JournalRead ReadJournalValue(const std::wstring& value_name, RecoveryJournal* journal) {
  return ReadJournalAt(kProductKey, value_name.c_str(), journal);
}

bool OwnedByThisProcess(const RecoveryJournal& journal) {
  std::uint32_t id = 0;
  std::uint64_t start = 0;
  // When this process's start time cannot be read, no journal counts as its own.
  return ThisProcess(&id, &start) && journal.process_id == id && journal.process_start == start;
}

bool OwnerRunsElsewhere(const RecoveryJournal& journal) {
  if (OwnedByThisProcess(journal)) return false;
  std::uint64_t start = 0;
  const platform::Win32Error error = platform::GetProcessStartTime(journal.process_id, &start);
  // A process that cannot be asked may be the owner, so it counts as running; any other error
  // counts as gone, and a different start time means the id was reused.
  if (error == platform::kErrorAccessDenied) return true;
  return error == platform::kErrorSuccess && start == journal.process_start;
}

bool BeginJournal(const char* operation) {
  RecoveryJournal journal;
  journal.operation = operation;
  // The journal starts in the struct's default state, "started"; g_begun holds only when this
  // process's identity was read and the write succeeded.
  g_begun = ThisProcess(&journal.process_id, &journal.process_start) && WriteJournal(journal);
  return g_begun;
}

bool JournalPie64RecoveryRoot(const Path& recovery_root, const EntryIdentity& moved) {
  return Update([&](RecoveryJournal& journal) {
    journal.pie64_recovery_root = recovery_root;
    journal.pie64_moved = moved;
  });
}

bool JournalRoots(const std::vector<RootTransaction>& records, const char* state) {
  return Update([&](RecoveryJournal& journal) {
    for (const RootTransaction& record : records) {
      JournalRoot root{record.name, record.destination_existed, record.destination,
                       record.staging_path, record.backup_path, record.previous_identity};
      // Roots are matched by name, so journaling the same roots again (as "preserving", then
      // "preserved") replaces their lines instead of adding more.
      auto same = std::find_if(journal.roots.begin(), journal.roots.end(),
                               [&](const JournalRoot& known) { return known.name == root.name; });
      if (same != journal.roots.end()) {
        *same = std::move(root);
      } else {
        journal.roots.push_back(std::move(root));
      }
      // The id is the text after the last backup infix of the first backup path that has one, and
      // is never replaced once set.
      const std::size_t infix = record.backup_path.rfind(kBackupInfix);
      if (journal.transaction_id.empty() && infix != Path::npos) {
        journal.transaction_id = record.backup_path.substr(infix + std::wcslen(kBackupInfix));
      }
    }
    journal.state = state;
  });
}

bool JournalState(const char* state) {
  return Update([&](RecoveryJournal& journal) { journal.state = state; });
}

void EndJournal() {
  // exchange makes a repeat call, or one after HandOverJournal or RemoveJournal, do nothing.
  if (!g_begun.exchange(false)) return;
  RecoveryJournal journal;
  // Removed only while it is still this process's; a journal another process wrote meanwhile
  // stays.
  if (ReadJournal(&journal) == JournalRead::kPresent && OwnedByThisProcess(journal)) {
    RemoveJournal();
  }
}

void HandOverJournal() {
  if (!g_begun.exchange(false)) return;
  RecoveryJournal journal;
  if (ReadJournal(&journal) != JournalRead::kPresent || !OwnedByThisProcess(journal)) return;
  // With start 0, OwnedByThisProcess fails even here, so later Update calls of this process return
  // false.
  journal.process_start = 0;
  WriteJournal(journal);
}

JournalHandover::~JournalHandover() {
  // A destructor that runs while an exception unwinds must not throw another one; a journal that
  // could not be handed over stays its owner's, as before.
  try {
    HandOverJournal();
  } catch (...) {
  }
}

bool RemoveJournal() {
  // Cleared first so that this process's later EndJournal or HandOverJournal does nothing.
  g_begun = false;
  return DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, kRecoveryJournalValue);
}

bool JournalStagingDirectory(const Path& directory) {
  RecoveryJournal record;
  record.operation = "staging";
  record.staging_directory = directory;
  // The text goes into the sub-key's default value (null name), with operation "staging" and the
  // default state.
  return ThisProcess(&record.process_id, &record.process_start) &&
         WriteRegistryStringFlushed(RegistryRoot::kLocalMachine,
                                    StagingRecordKey(StagingValueName(directory)).c_str(), nullptr,
                                    FormatJournal(record));
}

bool ForgetStagingDirectory(const Path& directory) {
  const std::wstring name = StagingValueName(directory);
  const platform::Win32Error error =
      DeleteRegistryTree(RegistryRoot::kLocalMachine, StagingRecordKey(name));
  // The value is where earlier versions kept the record.
  const bool forgotten =
      DeleteRegistryValue(RegistryRoot::kLocalMachine, kProductKey, name.c_str()) &&
      (error == platform::kErrorSuccess || error == platform::kErrorFileNotFound);
  // A first installation that failed leaves nothing else in the product key. Only while no other
  // operation runs: every value of the product key is written under the machine lock.
  MachineOperationLock lock;
  // The product key is pruned only when the lock can be taken at once.
  if (forgotten && lock.Acquire(0)) RemoveEmptyProductKeys(RegistryRoot::kLocalMachine);
  return forgotten;
}

std::vector<RecoveryJournal> ReadStagingJournals() {
  std::vector<RecoveryJournal> records;
  // Sub-keys first, then older values; a directory recorded in both forms is returned twice.
  for (bool sub_keys : {true, false}) {
    for (const std::wstring& name : StagingRecordNames(sub_keys)) {
      RecoveryJournal record;
      const JournalRead read = sub_keys ? ReadJournalAt(StagingRecordKey(name), nullptr, &record)
                                        : ReadJournalValue(name, &record);
      // A record that does not name the directory it is named after is not a staging record.
      if (read == JournalRead::kPresent && !record.staging_directory.empty() &&
          StagingValueName(record.staging_directory) == name) {
        records.push_back(std::move(record));
      }
    }
  }
  return records;
}

}  // namespace vellmora
