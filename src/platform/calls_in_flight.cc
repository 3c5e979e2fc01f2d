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

// One thread's call in flight. Its lock is taken by its own thread at the
// start and end of a call and by the watchdog's look: hardly ever contended.
struct Slot {
  std::mutex lock;
  int depth = 0;  // nested calls of the thread
  uint32_t startTick = 0;
  std::string path;
  NativeHandle handle = kInvalidHandle;  // a call on an open file: named later
};

// Process-wide by nature: every thread's calls, and the names of the open
// files, wherever they were opened.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<Slot>> slots;
  std::unordered_map<NativeHandle, std::string> openPaths;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: detached threads use it
  return *registry;
}

std::atomic<bool> g_holding{false};
std::atomic<std::thread::id> g_holder{};

// This thread's slot, registered for the thread's life.
struct SlotOfThread {
  SlotOfThread() : slot(std::make_shared<Slot>()) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.slots.push_back(slot);
  }
  ~SlotOfThread() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto& slots = registry.slots;
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
  }
  std::shared_ptr<Slot> slot;
};

Slot& ThisThreadsSlot() {
  thread_local SlotOfThread mine;
  return *mine.slot;
}

void WaitIfHeld() {
  if (!g_holding.load(std::memory_order_acquire)) return;
  if (g_holder.load() == std::this_thread::get_id()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Begin(const std::string* path, NativeHandle handle) {
  WaitIfHeld();
  Slot& slot = ThisThreadsSlot();
  std::lock_guard<std::mutex> guard(slot.lock);
  if (slot.depth++ > 0) return;
  slot.startTick = TickCount();
  slot.handle = handle;
  if (path != nullptr) {
    slot.path = *path;
  } else {
    slot.path.clear();
  }
}

}  // namespace

WatchedCall::WatchedCall(const std::string& path) { Begin(&path, kInvalidHandle); }

WatchedCall::WatchedCall(NativeHandle handle) { Begin(nullptr, handle); }

WatchedCall::~WatchedCall() {
  {
    Slot& slot = ThisThreadsSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    --slot.depth;
  }
  WaitIfHeld();
}

void NoteOpened(NativeHandle handle, const std::string& path) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.openPaths[handle] = path;
}

void NoteClosed(NativeHandle handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.openPaths.erase(handle);
}

bool LongestCallInFlight(CallInFlight& call) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  bool found = false;
  for (const std::shared_ptr<Slot>& slot : registry.slots) {
    std::lock_guard<std::mutex> slotGuard(slot->lock);
    if (slot->depth == 0) continue;
    // The time is read under the slot's lock, after the call's start: a call
    // begun while this look went through the slots before it would otherwise
    // have started after "now", and its elapsed time would wrap around to
    // some 49 days.
    const uint32_t elapsed = TickCount() - slot->startTick;  // safe across the wrap-around
    if (found && elapsed <= call.elapsedMs) continue;
    found = true;
    call.elapsedMs = elapsed;
    call.path = slot->path;
    if (slot->handle != kInvalidHandle) {
      const auto named = registry.openPaths.find(slot->handle);
      call.path = named != registry.openPaths.end() ? named->second : std::string("an open file");
    }
  }
  return found;
}

void HoldOtherThreadsCalls() {
  g_holder.store(std::this_thread::get_id());
  g_holding.store(true, std::memory_order_release);
}

}  // namespace vt::platform
