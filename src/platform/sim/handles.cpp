/*
 * Keeps the process-wide table that maps raw handle numbers to simulated objects (files, registry
 * keys, tokens and the other HandleObject alternatives), handing out numbers from 0x1000 upward in
 * steps of four. AddHandle, FindHandle, RemoveHandle and the open-object listings first compare
 * the table's epoch with MachineEpoch. When the machine has changed, they take every old object
 * out, and those objects are destroyed only after the caller's lock is released. CloseHandle and
 * OwnedHandle<RegistryKeyKind>::Close both end in RemoveHandle, which refuses to close a registry
 * key through the one path or any other object through the other.
 */
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/registry.h"
#include "platform/sim/handle_table.h"
#include "platform/sim/machine.h"
#include "platform/types.h"

namespace sim::internal {
namespace {

// All table state sits behind one mutex. epoch is the machine epoch the stored objects belong to,
// and next is the number the following AddHandle hands out.
struct HandleState {
  std::mutex lock;
  std::uint64_t epoch = 0;
  platform::RawHandle next = 0x1000;
  std::map<platform::RawHandle, HandleObject> objects;
};

HandleState& State() {
  // Created on first use and never freed, so the table exists regardless of static initialisation
  // and destruction order.
  static HandleState* state = new HandleState;
  return *state;
}

// Handles belong to one machine; the first access after UseMachine closes the old ones. The
// objects are destroyed outside the table's lock, since a mutex's destructor takes its own.
std::map<platform::RawHandle, HandleObject> TakeStale(HandleState& state) {
  std::uint64_t epoch = MachineEpoch();
  if (state.epoch == epoch) return {};
  // state.next is not reset here, so handle numbers from an old machine are not handed out again
  // on the new one.
  state.epoch = epoch;
  return std::move(state.objects);
}

}  // namespace

// Runs when the last reference to the file object goes, which can be inside a stale map. A
// negative fd means no host descriptor is open, and a file marked for deletion on close is removed
// from the host as well.
FileObject::~FileObject() {
  if (fd >= 0) close(fd);
  if (delete_on_close && !host_path.empty()) unlink(host_path.c_str());
}

platform::RawHandle AddHandle(HandleObject object) {
  HandleState& state = State();
  // Declared before the guard so that it is destroyed after the guard: stale objects are torn down
  // once the lock is released.
  std::map<platform::RawHandle, HandleObject> stale;
  std::lock_guard<std::mutex> guard(state.lock);
  stale = TakeStale(state);
  platform::RawHandle handle = state.next;
  // Steps of four keep the low two bits of every handle clear, starting from 0x1000: 0x1000,
  // 0x1004, 0x1008 and so on.
  state.next += 4;
  state.objects.emplace(handle, std::move(object));
  return handle;
}

HandleObject FindHandle(platform::RawHandle handle) {
  HandleState& state = State();
  std::map<platform::RawHandle, HandleObject> stale;
  std::lock_guard<std::mutex> guard(state.lock);
  stale = TakeStale(state);
  auto it = state.objects.find(handle);
  // Returns a copy of the variant, so the caller holds its own reference after the lock is gone.
  // An unknown handle, or one from a previous machine, yields a default-constructed HandleObject.
  return it == state.objects.end() ? HandleObject() : it->second;
}

void ReplaceHandle(platform::RawHandle handle, HandleObject object) {
  HandleState& state = State();
  // The replaced object is moved here and destroyed after the guard, outside the lock. An unknown
  // handle leaves the table unchanged.
  HandleObject old;
  std::lock_guard<std::mutex> guard(state.lock);
  auto it = state.objects.find(handle);
  if (it == state.objects.end()) return;
  old = std::move(it->second);
  it->second = std::move(object);
}

bool RemoveHandle(platform::RawHandle handle, bool registry) {
  HandleState& state = State();
  std::map<platform::RawHandle, HandleObject> stale;
  HandleObject removed;
  std::lock_guard<std::mutex> guard(state.lock);
  stale = TakeStale(state);
  auto it = state.objects.find(handle);
  if (it == state.objects.end()) return false;
  // registry states the kind the caller expects: true accepts only registry keys, false accepts
  // everything else. On a mismatch the handle stays open and false is returned.
  bool is_key = std::holds_alternative<std::shared_ptr<RegistryKeyObject>>(it->second);
  if (is_key != registry) return false;
  removed = std::move(it->second);
  state.objects.erase(it);
  return true;
}

std::shared_ptr<TokenObject> TokenOf(const platform::UniqueHandle& token) {
  HandleObject object = FindHandle(token.Get());
  auto* found = std::get_if<std::shared_ptr<TokenObject>>(&object);
  // Null when the handle is unknown or names anything but a token.
  return found ? *found : nullptr;
}

namespace {

// Every open object of one kind. The stale objects taken out of the table go after its lock.
template <typename Object>
std::vector<std::shared_ptr<Object>> OpenObjects() {
  HandleState& state = State();
  std::map<platform::RawHandle, HandleObject> stale;
  std::lock_guard<std::mutex> guard(state.lock);
  stale = TakeStale(state);
  std::vector<std::shared_ptr<Object>> objects;
  // The map is ordered by handle, and handles only grow, so objects come out in the order they
  // were opened on the current machine.
  for (const auto& [handle, object] : state.objects) {
    if (auto* found = std::get_if<std::shared_ptr<Object>>(&object)) objects.push_back(*found);
  }
  return objects;
}

}  // namespace

std::vector<std::shared_ptr<FileObject>> OpenFiles() { return OpenObjects<FileObject>(); }

std::vector<std::shared_ptr<RegistryKeyObject>> OpenRegistryKeys() {
  return OpenObjects<RegistryKeyObject>();
}

}  // namespace sim::internal

namespace platform {

Win32Error CloseHandle(RawHandle handle) {
  // A registry key, an unknown handle or a handle of a previous machine all yield
  // kErrorInvalidHandle.
  return sim::internal::RemoveHandle(handle, false) ? kErrorSuccess : kErrorInvalidHandle;
}

template <>
void OwnedHandle<RegistryKeyKind>::Close() {
  // A zero handle counts as already closed. A failed removal is ignored and the handle is cleared
  // either way, so calling Close twice does nothing the second time.
  if (handle_ != 0) sim::internal::RemoveHandle(handle_, true);
  handle_ = 0;
}

}  // namespace platform
