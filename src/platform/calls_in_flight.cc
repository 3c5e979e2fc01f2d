// The calls in flight: one slot per thread with a file-system call under
// way, read by a watchdog (runtime/call_watchdog.h) that ends a run whose share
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
  std::atomic<bool> taken{false};  // by a thread with a call in flight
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
  // Every slot made, never freed: as many as calls were ever in flight at
  // once. A thread has one only while its call is in flight (see t_slot).
  std::vector<std::unique_ptr<Slot>> slots;
  std::unordered_map<NativeHandle, std::string> openPaths;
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

Slot* TakeSlot() {
  if (t_lastSlot != nullptr && !t_lastSlot->taken.exchange(true, std::memory_order_acquire)) {
    return t_lastSlot;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (const std::unique_ptr<Slot>& slot : registry.slots) {
    if (!slot->taken.exchange(true, std::memory_order_acquire)) return t_lastSlot = slot.get();
  }
  registry.slots.push_back(std::make_unique<Slot>());
  registry.slots.back()->taken.store(true);
  return t_lastSlot = registry.slots.back().get();
}

void GiveBack(Slot* slot) { slot->taken.store(false, std::memory_order_release); }

void WaitIfHeld() {
  if (!g_holding.load(std::memory_order_acquire)) return;
  if (g_holder.load() == std::this_thread::get_id()) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Begin(const std::string* path, NativeHandle handle) {
  WaitIfHeld();
  if (t_slot == nullptr) t_slot = TakeSlot();
  Slot& slot = *t_slot;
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
  Slot* slot = t_slot;
  bool outermost = false;
  {
    std::lock_guard<std::mutex> guard(slot->lock);
    outermost = --slot->depth == 0;
  }
  if (outermost) {
    t_slot = nullptr;
    GiveBack(slot);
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
  const uint32_t now = TickCount();
  bool found = false;
  for (const std::unique_ptr<Slot>& slot : registry.slots) {
    std::lock_guard<std::mutex> slotGuard(slot->lock);
    if (slot->depth == 0) continue;
    const uint32_t elapsed = now - slot->startTick;  // safe across the wrap-around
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
