// Ordered read-ahead: worker threads fetch items 0..count-1 a bounded window
// ahead of one consumer, which takes the results strictly in order.
//
//   OrderedReadAhead<Ends> ahead(count, threads, window, fetch);
//   for (size_t i = 0; i < count; ++i) {
//     Ends ends;
//     if (!ahead.Take(i, ends)) ends = ReadItSelf(i);  // the fetch failed
//   }
//
// The fetch runs on the workers only: it must not print, log, end the process
// or throw out (a throw counts as a failed fetch), and it must touch only what
// it owns (capture by value, or through a shared_ptr): a worker stuck in a
// call on a dead share may outlive the object that started it (see Stop).
// Memory: `window` results at most. The consumer and Stop are one thread's
// (the one that made the object).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vt {

// How long Stop waits for a worker still inside a call before it leaves the
// worker to finish on its own.
inline constexpr uint32_t kReadAheadJoinLimitMs = 2000;

// The workers and their stop, without the results' type. Every running
// crew is known to StopAllReadAhead.
class ReadAheadCrew {
 public:
  ReadAheadCrew();
  virtual ~ReadAheadCrew();
  ReadAheadCrew(const ReadAheadCrew&) = delete;
  ReadAheadCrew& operator=(const ReadAheadCrew&) = delete;

  // Stops the workers: no new fetch starts; waits up to
  // kReadAheadJoinLimitMs for those inside a fetch and joins them; a worker
  // still inside one then (a call that does not come back) is detached, and
  // keeps alive only the shared state it owns. Idempotent.
  void Stop();

 protected:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    size_t running = 0;              // workers not yet returned
    std::vector<bool> returned;      // per worker
  };
  // Starts `threads` workers, each running `work(shared)` until it returns.
  void StartWorkers(int threads, const std::shared_ptr<Shared>& shared,
                    const std::function<void()>& work);

 private:
  std::shared_ptr<Shared> crewShared_;
  std::vector<std::thread> threads_;
};

// Stops every running read-ahead (ExitProcessWith calls it first, so no
// worker runs while the process shuts down).
void StopAllReadAhead();

template <typename Result>
class OrderedReadAhead : public ReadAheadCrew {
 public:
  // Answers whether the fetch of item `index` succeeded, filling `result`.
  using Fetch = std::function<bool(size_t index, Result& result)>;

  OrderedReadAhead(size_t count, int threads, size_t window, Fetch fetch)
      : state_(std::make_shared<State>()) {
    state_->count = count;
    state_->window = window < 1 ? 1 : window;
    state_->slots.resize(state_->window);
    state_->fetch = std::move(fetch);
    if (threads > 0 && count > 0) {
      std::shared_ptr<State> state = state_;
      StartWorkers(threads, state, [state] { Work(*state); });
    }
  }
  ~OrderedReadAhead() override { Stop(); }

  // Waits for item `index` (taken in order: 0, 1, 2, ...) and moves its
  // result out. False when the fetch failed, or when no worker will fetch it
  // (none started, or stopped): the caller then does the work itself.
  bool Take(size_t index, Result& result) {
    State& s = *state_;
    std::unique_lock<std::mutex> guard(s.lock);
    Slot& slot = s.slots[index % s.window];
    s.changed.wait(guard, [&] {
      const bool finished = slot.index == index && slot.phase != Phase::kFetching;
      const bool nobody = s.running == 0 || s.stopping;
      return finished || (slot.index != index && nobody);
    });
    const bool ok = slot.index == index && slot.phase == Phase::kFetched;
    if (ok) result = std::move(slot.result);
    slot.result = Result();
    // The item is consumed whatever happened to it: a worker never fetches
    // it later, and its slot is free for the item a window further on.
    if (s.next <= index) s.next = index + 1;
    s.consumed = index + 1;
    s.changed.notify_all();
    return ok;
  }

 private:
  enum class Phase { kFetching, kFetched, kFailed };
  struct Slot {
    size_t index = SIZE_MAX;
    Phase phase = Phase::kFailed;
    Result result{};
  };
  struct State : Shared {
    size_t count = 0;
    size_t window = 1;
    size_t next = 0;      // the next item a worker claims
    size_t consumed = 0;  // items the consumer has taken
    std::vector<Slot> slots;
    Fetch fetch;
  };

  static void Work(State& s) {
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
      s.changed.wait(guard, [&] {
        return s.stopping || s.next >= s.count || s.next < s.consumed + s.window;
      });
      if (s.stopping || s.next >= s.count) return;
      const size_t index = s.next++;
      Slot& slot = s.slots[index % s.window];
      slot.index = index;
      slot.phase = Phase::kFetching;
      guard.unlock();
      Result result{};
      bool ok = false;
      try {
        ok = s.fetch(index, result);
      } catch (...) {
        ok = false;
      }
      guard.lock();
      // The slot is still this item's: the consumer frees it only after the
      // fetch has finished.
      slot.result = std::move(result);
      slot.phase = ok ? Phase::kFetched : Phase::kFailed;
      s.changed.notify_all();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace vt
