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
// Memory: `window` results at most. The consumer is one thread's (the one
// that made the object); Stop may come from another too (StopAllReadAhead).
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

// Microseconds of a steady clock, for the tuner.
uint64_t MicrosecondsNow();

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
  // keeps alive only the shared state it owns. Idempotent, and safe from
  // another thread than the owner's (StopAllReadAhead, from the watchdog).
  void Stop();

 protected:
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    size_t running = 0;          // workers not yet returned
    std::vector<bool> returned;  // per worker
  };
  // Starts `threads` workers, each running `work(shared)` until it returns.
  void StartWorkers(int threads, const std::shared_ptr<Shared>& shared,
                    const std::function<void()>& work);

 private:
  std::mutex threadsLock_;  // guards the two below: the owner's thread and StopAllReadAhead
  std::shared_ptr<Shared> crewShared_;
  std::vector<std::thread> threads_;
};

// Stops every running read-ahead (ExitProcessWith calls it first, so no
// worker runs while the process shuts down). Any thread: the owners' threads
// may be making, using or destroying their crews meanwhile.
void StopAllReadAhead();

// The number of workers that suits the share, found while the run goes: how
// many requests in flight help depends on the share's client (a client that
// pipelines them is fastest with many; one that opens a connection per
// request slows down with many; one that serves one at a time gains
// nothing; one may also stall for seconds once many have been in flight for
// a while). The tuner measures the rate of items over periods of at least
// kTunePeriodMicroseconds and kTunePeriodItems (or twice the count) items, climbs
// through the counts 1, 2, 4, ... up to `most` from `first` while the next
// one is faster by kTuneGain, goes back to the best one met, and from then on
// tries the counts next to it after kTuneRecheckPeriods periods, moving when
// one of them is faster by kTuneGain (a look around that changes nothing
// doubles the wait for the next, up to kTuneMostRecheckPeriods). A count's
// rate is items over the time spent with it, each older period's weight
// halved (kTuneMemory) at each new one, so a stall weighs by its length. A
// count that is clearly slower than the one it is held against (the settled
// one is held against the one below, which is then tried) is given up at
// once, and charged the time its fetches still in flight take and a stall
// that goes on in the kTuneStallPeriods periods after. Pure arithmetic on
// the times it is given: one thread's. VT_TUNER_TRACE set: one line per
// period on standard error.
inline constexpr uint64_t kTunePeriodMicroseconds = 10000;
inline constexpr size_t kTunePeriodItems = 16;
inline constexpr double kTuneGain = 1.10;
inline constexpr int kTuneRecheckPeriods = 24;
inline constexpr int kTuneMostRecheckPeriods = 768;
inline constexpr double kTuneMemory = 0.5;
inline constexpr int kTuneStallPeriods = 4;
// When this environment variable is set, the tuner writes one line per
// measured period to standard error (the count, its rate, the next count).
inline constexpr const char* kTunerTraceVariable = "VT_TUNER_TRACE";

class TWorkerCountTuner {
 public:
  TWorkerCountTuner(int most, int first);
  // The count to use now.
  int count() const { return levels_[level_]; }
  // One more item done, at `microseconds` (a steady clock); answers the
  // count to use from now on.
  int Taken(uint64_t microseconds);

 private:
  enum class Phase { kClimbing, kTryingBelow, kSettled, kRecheckAbove };
  void Measured(size_t items, uint64_t elapsed, uint64_t microseconds);
  void Decide();
  void Remember(size_t level, size_t items, uint64_t elapsed);
  // Items per second at `level`, over the time spent with it (0: never used).
  double Rate(size_t level) const;
  void Go(size_t level);
  // The level whose rate the one in use is held against (itself: none).
  size_t Reference() const;

  bool trace_ = false;
  std::vector<int> levels_;  // 1, 2, 4, ..., most
  // Per level, the items done and the seconds spent, each period's weight
  // fading by kTuneMemory at every new period with that level.
  std::vector<double> items_;
  std::vector<double> seconds_;
  size_t level_ = 0;
  size_t settled_ = 0;  // the level settled on
  Phase phase_ = Phase::kClimbing;
  int periodsSettled_ = 0;
  int recheckPeriods_ = kTuneRecheckPeriods;
  bool periodStarted_ = false;
  uint64_t periodStart_ = 0;
  size_t periodItems_ = 0;
  size_t inFlightAtSwitch_ = 0;  // fetches of the count before, still to end
  size_t drained_ = 0;           // the level of those fetches
  bool chargeDrain_ = false;     // their time is that level's
  int stallPeriods_ = 0;         // periods after them that may still be its stall
};

template <typename Result>
class OrderedReadAhead : public ReadAheadCrew {
 public:
  // Answers whether the fetch of item `index` succeeded, filling `result`.
  using Fetch = std::function<bool(size_t index, Result& result)>;

  // `adaptive`: `threads` workers at most, as many of them fetching at a time
  // as a TWorkerCountTuner finds best (ActiveWorkers).
  OrderedReadAhead(size_t count, int threads, size_t window, Fetch fetch, bool adaptive = false)
      : state_(std::make_shared<State>()) {
    state_->count = count;
    state_->window = window < 1 ? 1 : window;
    state_->slots.resize(state_->window);
    state_->fetch = std::move(fetch);
    state_->active = size_t(threads > 0 ? threads : 0);
    if (adaptive && threads > 0) {
      state_->tuner = std::make_unique<TWorkerCountTuner>(threads, kFirstAdaptiveWorkers);
      state_->active = size_t(state_->tuner->count());
    }
    if (threads > 0 && count > 0) {
      std::shared_ptr<State> state = state_;
      StartWorkers(threads, state, [state] { Work(*state); });
    }
  }
  ~OrderedReadAhead() override { Stop(); }

  // The workers allowed to fetch at a time now.
  int ActiveWorkers() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return int(state_->active);
  }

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
  // The tuner starts here: not too many for a share that slows down with
  // many requests, and two periods' climb from the most.
  static constexpr int kFirstAdaptiveWorkers = 8;

  struct State : Shared {
    size_t count = 0;
    size_t window = 1;
    size_t next = 0;      // the next item a worker claims
    size_t consumed = 0;  // items the consumer has taken
    size_t active = 0;    // workers that may fetch at a time
    size_t fetching = 0;  // workers fetching now
    // When adaptive: fed with every fetch that ends, by the workers, under
    // the lock. The fetches' rate, not the consumer's: items fetched ahead
    // under another count would blur the consumer's.
    std::unique_ptr<TWorkerCountTuner> tuner;
    std::vector<Slot> slots;
    Fetch fetch;
  };

  static void Work(State& s) {
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
      s.changed.wait(guard, [&] {
        return s.stopping || s.next >= s.count ||
               (s.next < s.consumed + s.window && s.fetching < s.active);
      });
      if (s.stopping || s.next >= s.count) return;
      const size_t index = s.next++;
      ++s.fetching;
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
      --s.fetching;
      if (s.tuner != nullptr) s.active = size_t(s.tuner->Taken(MicrosecondsNow()));
      s.changed.notify_all();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace vt
