// The calls in flight: one slot per thread that made a file-system call,
// read by a watchdog (runtime/call_watchdog.h) that ends a run whose share
// stopped answering.
#include "platform/calls_in_flight.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vt::platform {

namespace {

// A lock held for a few instructions at a time and hardly ever contended (a
// thread's own calls, and now and then the watchdog's look): cheaper than a
// mutex on the path of every file-system call.
class TBriefLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// One thread's call in flight. Its lock is taken by its own thread at the
// start and end of a call and by the watchdog's look.
struct Slot {
  std::atomic<bool> taken{false};  // by a thread with a call in flight
  TBriefLock lock;
  int depth = 0;  // nested calls of the thread
  uint32_t startTick = 0;
  // The path the call names: the caller's string, alive until the call ends
  // (the end takes the lock, so the watchdog never reads it after), or
  // `ownPath` when the caller's was a temporary; or the entry `name` of
  // `dir`, joined when the watchdog looks.
  const std::string* path = nullptr;
  std::string ownPath;
  const Directory* dir = nullptr;
  const std::string* name = nullptr;
  NativeHandle handle = kInvalidHandle;  // a call on an open file: named later
};

// Process-wide by nature: every thread's calls, and the names of the open
// files, wherever they were opened. A closed file's entry stays, marked
// closed, and is filled again when its handle comes back, so noting an open
// allocates nothing once the handles in use have been seen.
struct OpenPath {
  bool open = false;
  std::string path;
};
struct Registry {
  TBriefLock lock;
  // Every slot made, never freed: as many as calls were ever in flight at
  // once. A thread has one only while its call is in flight (see t_slot).
  std::vector<std::unique_ptr<Slot>> slots;
  std::unordered_map<NativeHandle, OpenPath> openPaths;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: detached threads use it
  return *registry;
}

std::atomic<bool> g_holding{false};
std::atomic<std::thread::id> g_holder{};

// This thread's slot from the start of its outermost call to its end, then
// handed back, so that nothing needs doing when the thread ends: a
// thread_local with a destructor is no option, as in the MinGW-w64 build that
// destructor runs on storage already freed and crashes the ending thread.
// The slot the thread had last is taken again when free, with no lock shared
// with other threads: worker threads making calls side by side do not queue.
thread_local Slot* t_slot = nullptr;
thread_local Slot* t_lastSlot = nullptr;
thread_local uint32_t t_lastStartTick = 0;

// Out of line: a thread takes a slot of the registry only when its last one
// is taken by another thread, or at its first call.
Slot* TakeSlotAnew() {
  Registry& registry = TheRegistry();
  std::lock_guard<TBriefLock> guard(registry.lock);
  for (const std::unique_ptr<Slot>& slot : registry.slots) {
    if (!slot->taken.exchange(true, std::memory_order_acquire)) return t_lastSlot = slot.get();
  }
  registry.slots.push_back(std::make_unique<Slot>());
  registry.slots.back()->taken.store(true);
  return t_lastSlot = registry.slots.back().get();
}

// Inline in every call: mostly the thread's last slot is free.
[[gnu::always_inline]] inline Slot* TakeSlot() {
  if (t_lastSlot != nullptr && !t_lastSlot->taken.exchange(true, std::memory_order_acquire)) {
    return t_lastSlot;
  }
  return TakeSlotAnew();
}

void GiveBack(Slot* slot) { slot->taken.store(false, std::memory_order_release); }

void WaitIfHeld() {
  if (!g_holding.load(std::memory_order_acquire)) return;
  if (g_holder.load() == std::this_thread::get_id()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// What a call names: a path (the caller's, or `own`, a temporary the slot
// keeps for the call), an entry of a directory, or an open file (`handle`).
struct CallName {
  const std::string* path = nullptr;
  std::string* own = nullptr;
  const Directory* dir = nullptr;
  const std::string* name = nullptr;
  NativeHandle handle = kInvalidHandle;
  bool ownFilled = false;  // `ownPath` of the slot already holds the name
};

// Inline in each kind of call: every file-system call comes here.
[[gnu::always_inline]] inline void Begin(const CallName& call) {
  WaitIfHeld();
  if (t_slot == nullptr) t_slot = TakeSlot();
  Slot& slot = *t_slot;
  std::lock_guard<TBriefLock> guard(slot.lock);
  if (slot.depth++ > 0) return;
  // The coarse tick: read on every call, and a call is judged by seconds.
  slot.startTick = t_lastStartTick = CoarseTickCount();
  slot.handle = call.handle;
  slot.path = call.path;
  if (call.own != nullptr) {
    slot.ownPath.swap(*call.own);
    slot.path = &slot.ownPath;
  }
  if (call.ownFilled) slot.path = &slot.ownPath;
  slot.dir = call.dir;
  slot.name = call.name;
}

}  // namespace

WatchedCall::WatchedCall(const std::string& path) { Begin({.path = &path}); }

WatchedCall::WatchedCall(std::string&& path) { Begin({.own = &path}); }

WatchedCall::WatchedCall(const Directory& dir, const std::string& name) {
  Begin({.dir = &dir, .name = &name});
}

WatchedCall::WatchedCall(NativeHandle handle) { Begin({.handle = handle}); }

WatchedCall::WatchedCall(Closing closing) {
  WaitIfHeld();
  if (t_slot == nullptr) t_slot = TakeSlot();
  Slot& slot = *t_slot;
  // Only this thread changes its slot's depth. While it is 0 the watchdog
  // reads nothing else of the slot, so `ownPath` may be filled here without
  // the slot's lock (which is never taken inside the registry's: the
  // watchdog takes them the other way round).
  const bool outermost = slot.depth == 0;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<TBriefLock> guard(registry.lock);
    const auto found = registry.openPaths.find(closing.handle);
    const bool known = found != registry.openPaths.end() && found->second.open;
    if (known) {
      found->second.open = false;
      // Swapped, not copied: the entry is filled afresh at its next open,
      // with the slot's old buffer.
      if (outermost) slot.ownPath.swap(found->second.path);
    } else if (outermost) {
      slot.ownPath.assign("an open file");
    }
  }
  Begin({.ownFilled = outermost});
}

WatchedCall::~WatchedCall() {
  Slot* slot = t_slot;
  bool outermost = false;
  {
    std::lock_guard<TBriefLock> guard(slot->lock);
    outermost = --slot->depth == 0;
    if (outermost) {
      slot->path = nullptr;
      slot->dir = nullptr;
      slot->name = nullptr;
    }
  }
  if (outermost) {
    t_slot = nullptr;
    GiveBack(slot);
  }
  WaitIfHeld();
}

void NoteOpened(NativeHandle handle, const std::string& path) {
  Registry& registry = TheRegistry();
  std::lock_guard<TBriefLock> guard(registry.lock);
  OpenPath& entry = registry.openPaths[handle];
  entry.open = true;
  entry.path.assign(path);
}

void NoteOpened(NativeHandle handle, const Directory& dir, const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<TBriefLock> guard(registry.lock);
  OpenPath& entry = registry.openPaths[handle];
  entry.open = true;
  dir.AssignPathOf(name, entry.path);
}

void NoteClosed(NativeHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<TBriefLock> guard(registry.lock);
  const auto found = registry.openPaths.find(handle);
  if (found != registry.openPaths.end()) found->second.open = false;
}

uint32_t LastCallStartTick() { return t_lastStartTick; }

bool LongestCallInFlight(CallInFlight& call) {
  Registry& registry = TheRegistry();
  std::lock_guard<TBriefLock> guard(registry.lock);
  bool found = false;
  for (const std::unique_ptr<Slot>& slot : registry.slots) {
    std::lock_guard<TBriefLock> slotGuard(slot->lock);
    if (slot->depth == 0) continue;
    // The time is read under the slot's lock, after the call's start: a call
    // begun while this look went through the slots before it would otherwise
    // have started after "now", and its elapsed time would wrap around to
    // some 49 days. The fine tick, never behind the coarse one the start
    // read, for the same reason.
    const uint32_t elapsed = TickCount() - slot->startTick;  // safe across the wrap-around
    if (found && elapsed <= call.elapsedMs) continue;
    found = true;
    call.elapsedMs = elapsed;
    if (slot->path != nullptr) {
      call.path = *slot->path;
    } else if (slot->dir != nullptr) {
      call.path = slot->dir->PathOf(*slot->name);
    } else {
      call.path.clear();
    }
    if (slot->handle != kInvalidHandle) {
      const auto named = registry.openPaths.find(slot->handle);
      const bool known = named != registry.openPaths.end() && named->second.open;
      call.path = known ? named->second.path : std::string("an open file");
    }
  }
  return found;
}

void HoldOtherThreadsCalls() {
  g_holder.store(std::this_thread::get_id());
  g_holding.store(true, std::memory_order_release);
}

}  // namespace vt::platform
