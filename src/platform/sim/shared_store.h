#pragma once
// The machine's shared files (machine.ini, registry.txt, attributes.txt) are read and changed by
// every process of the machine. A change is a read-modify-write under the machine lock, written
// whole to a temporary sibling and renamed over the file, so that a reader never sees half a file
// and needs no lock. The first line carries a stamp that every write renews; a reader re-reads
// the file only when the stamp differs from the one it saw last.
// Most reads find the file unchanged, and the stores are consulted for every entry of a walk, so
// a reader keeps the file it last read open: while the path still leads to that same file (whose
// number no other file can take while it is open) with the same size and times, nothing was
// written, and one status read of the path says so.
// A store may also grow by appended records (the registry's changes): an append holds an
// exclusive flock of the file while it writes and every read of content a shared one, so that a
// reader takes whole records only; a reader that holds the file reads only what was appended.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace sim::internal {

// An exclusive flock on the machine root folder, held for the guard's lifetime. It orders the
// read-modify-write cycles of all processes and threads; it must not be taken twice by one thread.
class MachineLock {
 public:
  explicit MachineLock(const std::string& root);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

class SharedStore {
 public:
  SharedStore() = default;
  explicit SharedStore(std::string path) : path_(std::move(path)) {}
  ~SharedStore();
  SharedStore(SharedStore&& other) noexcept;
  SharedStore& operator=(SharedStore&& other) noexcept;
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;

  const std::string& path() const { return path_; }
  // True with the body (the stamp line left out) when the file is not what this object last read
  // or wrote. A missing file reads as an empty body.
  // With tail, a file that only grew by appends since the last read gives just what was
  // appended, and *tail says which of the two body holds.
  bool ReadIfChanged(std::string* body, bool* tail = nullptr);
  // Replaces the file with body under a new stamp; the caller holds the MachineLock.
  bool Write(const std::string& body);
  // Adds records at the end of the file this object has read up to its end; false, with nothing
  // written, when it does not hold that file (the caller then writes it whole). The caller holds
  // the MachineLock.
  bool Append(const std::string& records);
  // The size of the file as last read or written, its stamp line included.
  std::uint64_t size() const { return read_size_; }

 private:
  void Hold(int fd, std::uint64_t size);
  void Release();

  std::string path_;
  std::string stamp_;
  int held_fd_ = -1;  // the file last read, kept open
  struct stat held_ = {};     // its status when read; kept after a release to know the file again
  std::uint64_t read_size_ = 0;  // how much of it was read
};

// Writes a whole file through a temporary sibling and a rename; false with errno set on failure.
bool WriteFileAtomically(const std::string& path, const std::string& content);

}  // namespace sim::internal
