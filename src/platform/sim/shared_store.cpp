#include "platform/sim/shared_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::internal {
namespace {

constexpr char kStampPrefix[] = "; stamp ";

std::string NewStamp() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters: time and pid will do when the kernel cannot help.
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mixed = static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                               (static_cast<unsigned long long>(getpid()) << 44);
    std::memcpy(bytes, &mixed, sizeof bytes);
  }
  char text[17];
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Reads fd from offset to its end.
bool ReadAll(int fd, std::uint64_t from, std::string* content) {
  content->clear();
  char buffer[65536];
  auto offset = static_cast<off_t>(from);
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    content->append(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

// Writes all of content at fd's position; false with errno set on failure.
bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

void LockFile(int fd, int kind) {
  while (flock(fd, kind) != 0 && errno == EINTR) {
  }
}

void UnlockAndClose(int fd) {
  flock(fd, LOCK_UN);
  close(fd);
}

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

MachineLock::MachineLock(const std::string& root) {
  fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    std::fprintf(stderr, "vellmora sim: cannot open the machine root %s: %s\n", root.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  LockFile(fd_, LOCK_EX);
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
}

SharedStore::~SharedStore() { Release(); }

SharedStore::SharedStore(SharedStore&& other) noexcept
    : path_(std::move(other.path_)),
      stamp_(std::move(other.stamp_)),
      held_fd_(other.held_fd_),
      held_(other.held_),
      read_size_(other.read_size_) {
  other.held_fd_ = -1;
}

SharedStore& SharedStore::operator=(SharedStore&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    stamp_ = std::move(other.stamp_);
    held_fd_ = other.held_fd_;
    held_ = other.held_;
    read_size_ = other.read_size_;
    other.held_fd_ = -1;
  }
  return *this;
}

void SharedStore::Release() {
  if (held_fd_ >= 0) close(held_fd_);
  held_fd_ = -1;
}

// Takes fd as the file last read, up to size bytes; its status is taken while no append can
// run, so a later append shows as a change. A file whose status cannot be read is not held, and
// is read again next time.
void SharedStore::Hold(int fd, std::uint64_t size) {
  Release();
  if (fstat(fd, &held_) == 0) {
    held_fd_ = fd;
    read_size_ = size;
  } else {
    close(fd);
  }
}

bool SharedStore::ReadIfChanged(std::string* body, bool* tail) {
  if (tail) *tail = false;
  struct stat now {};
  if (held_fd_ >= 0 && stat(path_.c_str(), &now) == 0 && SameStatus(now, held_)) return false;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Release();
    if (stamp_ == "missing") return false;
    stamp_ = "missing";
    body->clear();
    return true;
  }
  LockFile(fd, LOCK_SH);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    UnlockAndClose(fd);
    Release();
    return false;
  }
  char head[64] = {};
  ssize_t got = pread(fd, head, sizeof head - 1, 0);
  std::string stamp;
  size_t prefix = sizeof kStampPrefix - 1;
  if (got > 0 && std::strncmp(head, kStampPrefix, prefix) == 0) {
    const char* begin = head + prefix;
    const char* end = std::strchr(begin, '\n');
    stamp.assign(begin, end ? end : head + got);
  } else {
    // A file written by hand: its identity and change time stand in for the stamp.
    stamp = "host " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The same stamp in the same file: unchanged, or grown by appends. A copy of the file (a
  // machine copied, the registry a power cut puts back) has the stamp but not the identity.
  if (stamp == stamp_ && st.st_dev == held_.st_dev && st.st_ino == held_.st_ino) {
    if (size == read_size_) {
      flock(fd, LOCK_UN);
      Hold(fd, size);
      return false;
    }
    if (tail && size > read_size_) {
      std::string appended;
      bool read = ReadAll(fd, read_size_, &appended);
      flock(fd, LOCK_UN);
      if (!read) {
        close(fd);
        Release();
        return false;
      }
      Hold(fd, read_size_ + appended.size());
      *tail = true;
      *body = std::move(appended);
      return true;
    }
  }
  std::string content;
  bool read = ReadAll(fd, 0, &content);
  flock(fd, LOCK_UN);
  if (!read) {
    close(fd);
    Release();
    return false;
  }
  Hold(fd, content.size());
  if (content.compare(0, prefix, kStampPrefix) == 0) {
    size_t line_end = content.find('\n');
    content.erase(0, line_end == std::string::npos ? content.size() : line_end + 1);
  }
  stamp_ = stamp;
  *body = std::move(content);
  return true;
}

bool SharedStore::Write(const std::string& body) {
  std::string stamp = NewStamp();
  std::string content = kStampPrefix + stamp + "\n" + body;
  if (!WriteFileAtomically(path_, content)) {
    std::fprintf(stderr, "vellmora sim: cannot write %s: %s\n", path_.c_str(),
                 std::strerror(errno));
    return false;
  }
  stamp_ = stamp;
  // Under the machine lock nobody else writes: the file at the path is the one just written.
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    Hold(fd, content.size());
  } else {
    Release();
  }
  return true;
}

bool SharedStore::Append(const std::string& records) {
  if (held_fd_ < 0 || stamp_.compare(0, 5, "host ") == 0) return false;
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  LockFile(fd, LOCK_EX);
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != held_.st_dev || st.st_ino != held_.st_ino ||
      static_cast<std::uint64_t>(st.st_size) != read_size_) {
    UnlockAndClose(fd);
    return false;
  }
  if (!WriteAll(fd, records)) {
    int saved = errno;
    // Readers take whole records only: a record half written must not stay.
    if (ftruncate(fd, st.st_size) != 0) {
      std::fprintf(stderr, "vellmora sim: cannot undo a partial append to %s\n", path_.c_str());
    }
    UnlockAndClose(fd);
    std::fprintf(stderr, "vellmora sim: cannot append to %s: %s\n", path_.c_str(),
                 std::strerror(saved));
    return false;
  }
  struct stat after {};
  bool known = fstat(fd, &after) == 0;
  UnlockAndClose(fd);
  if (known) {
    held_ = after;
    read_size_ = static_cast<std::uint64_t>(after.st_size);
  } else {
    Release();
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." +
                          std::to_string(gettid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (!WriteAll(fd, content)) {
    int saved = errno;
    close(fd);
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace sim::internal
