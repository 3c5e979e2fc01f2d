#include "runtime/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/platform.h"

namespace vt {

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::vector<ReadAheadCrew*>& Registry() {
  static std::vector<ReadAheadCrew*> crews;
  return crews;
}

}  // namespace

ReadAheadCrew::ReadAheadCrew() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry().push_back(this);
}

ReadAheadCrew::~ReadAheadCrew() {
  {
    // Out of the registry first: a StopAllReadAhead under way holds it, so
    // the crew goes only once that one is done with it.
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& crews = Registry();
    crews.erase(std::remove(crews.begin(), crews.end(), this), crews.end());
  }
  Stop();
}

void ReadAheadCrew::StartWorkers(int threads, const std::shared_ptr<Shared>& shared,
                                 const std::function<void()>& work) {
  std::lock_guard<std::mutex> own(threadsLock_);
  crewShared_ = shared;
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->returned.assign(size_t(threads), false);
    shared->running = size_t(threads);
  }
  for (int k = 0; k < threads; ++k) {
    // Each worker holds the shared state itself: a detached one never
    // touches memory that went away with its starter.
    threads_.emplace_back([shared, work, k] {
      work();
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->returned[size_t(k)] = true;
      --shared->running;
      shared->changed.notify_all();
    });
  }
}

void ReadAheadCrew::Stop() {
  std::lock_guard<std::mutex> own(threadsLock_);
  if (crewShared_ == nullptr) return;
  Shared& shared = *crewShared_;
  std::vector<bool> returned;
  {
    std::unique_lock<std::mutex> guard(shared.lock);
    shared.stopping = true;
    shared.changed.notify_all();
    shared.changed.wait_for(guard, std::chrono::milliseconds(kReadAheadJoinLimitMs),
                            [&] { return shared.running == 0; });
    returned = shared.returned;
  }
  for (size_t k = 0; k < threads_.size(); ++k) {
    if (returned[k]) {
      threads_[k].join();
    } else {
      threads_[k].detach();  // still inside a call that does not come back
    }
  }
  threads_.clear();
  crewShared_.reset();
}

void StopAllReadAhead() {
  // Under the registry's lock, so that no crew is destroyed while it is
  // stopped here (its owner's thread goes on meanwhile).
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (ReadAheadCrew* crew : Registry()) crew->Stop();
}

uint64_t MicrosecondsNow() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

TWorkerCountTuner::TWorkerCountTuner(int most, int first)
    : trace_(!platform::GetEnv(kTunerTraceVariable).empty()) {
  for (int n = 1; n < most; n *= 2) levels_.push_back(n);
  levels_.push_back(std::max(most, 1));
  items_.assign(levels_.size(), 0);
  seconds_.assign(levels_.size(), 0);
  while (level_ + 1 < levels_.size() && levels_[level_] < first) ++level_;
  settled_ = level_;
}

int TWorkerCountTuner::Taken(uint64_t microseconds) {
  if (!periodStarted_) {
    // The first item starts the first period: the workers' start-up is not
    // measured.
    periodStarted_ = true;
    periodStart_ = microseconds;
    periodItems_ = 0;
    return count();
  }
  if (inFlightAtSwitch_ > 0) {
    // A fetch begun under the count before: the period starts after them.
    // When that count was given up as clearly slower, the time they take is
    // its own: a stall it caused lasts until its fetches are done.
    ++periodItems_;
    if (--inFlightAtSwitch_ == 0) {
      if (chargeDrain_) Remember(drained_, periodItems_, microseconds - periodStart_);
      stallPeriods_ = chargeDrain_ ? kTuneStallPeriods : 0;
      periodStart_ = microseconds;
      periodItems_ = 0;
    }
    return count();
  }
  ++periodItems_;
  const uint64_t elapsed = microseconds - periodStart_;
  const size_t enough = std::max(kTunePeriodItems, size_t(2 * count()));
  // A count that, by the time the one it is held against would have done a
  // quarter more than a period's items, has done a quarter fewer items than
  // that one would have is slower for sure: judged at once, since on a share
  // that stalls with many requests every moment of it costs.
  const size_t reference = Reference();
  const double expected = double(elapsed) / 1e6 * Rate(reference);
  const bool clearlySlower = reference != level_ && expected > 1.25 * double(enough) &&
                             1.25 * double(periodItems_) < expected;
  if (!clearlySlower && (periodItems_ < enough || elapsed < kTunePeriodMicroseconds)) {
    return count();
  }
  chargeDrain_ = clearlySlower;
  Measured(periodItems_, std::max<uint64_t>(elapsed, 1), microseconds);
  periodStart_ = microseconds;
  periodItems_ = 0;
  return count();
}

double TWorkerCountTuner::Rate(size_t level) const {
  return seconds_[level] > 0 ? items_[level] / seconds_[level] : 0;
}

void TWorkerCountTuner::Go(size_t level) { level_ = level; }

void TWorkerCountTuner::Remember(size_t level, size_t items, uint64_t elapsed) {
  // Each count's rate is that of the time spent with it, the older periods
  // fading: a stall weighs by how long it lasted.
  items_[level] = items_[level] * kTuneMemory + double(items);
  seconds_[level] = seconds_[level] * kTuneMemory + double(elapsed) / 1e6;
}

size_t TWorkerCountTuner::Reference() const {
  switch (phase_) {
    case Phase::kClimbing: return level_ > 0 ? level_ - 1 : level_;
    case Phase::kTryingBelow:
    case Phase::kRecheckAbove: return settled_;
    case Phase::kSettled:
      // The count settled on is still held against the one below: a share
      // that stalls once many requests have been in flight for a while shows
      // it only later.
      return level_ > 0 && Rate(level_ - 1) > 0 ? level_ - 1 : level_;
  }
  return level_;
}

void TWorkerCountTuner::Measured(size_t items, uint64_t elapsed, uint64_t microseconds) {
  const int workers = count();
  const double rate = double(items) / (double(elapsed) / 1e6);
  // Right after a count was given up as clearly slower, a period much slower
  // than this count was before is the same stall going on (on some shares
  // one stalls every request): the time is the count's that caused it, and
  // this count is measured again.
  const bool stallGoesOn = stallPeriods_ > 0 && rate * 1.25 < Rate(level_);
  stallPeriods_ = stallGoesOn ? stallPeriods_ - 1 : 0;
  const size_t measured = stallGoesOn ? drained_ : level_;
  Remember(measured, items, elapsed);
  if (!stallGoesOn) {
    const size_t before = level_;
    Decide();
    // The fetches in flight are those of the count before the decision,
    // however many steps it took.
    if (level_ != before) {
      inFlightAtSwitch_ = size_t(levels_[before]);
      drained_ = before;
    }
  }
  if (!trace_) return;
  // For whoever studies the tuner on a share: one line per period.
  platform::ErrorWrite(
      "tuner " + std::to_string(microseconds) + " workers " + std::to_string(workers) + " rate " +
      std::to_string(int(rate)) + "/s charged to " + std::to_string(levels_[measured]) + " held " +
      std::to_string(int(Rate(measured))) + "/s next " + std::to_string(count()) + "\n");
}

void TWorkerCountTuner::Decide() {
  const size_t top = levels_.size() - 1;
  auto faster = [&](size_t a, size_t b) { return Rate(a) > Rate(b) * kTuneGain; };
  switch (phase_) {
    case Phase::kClimbing:
      if (level_ > 0 && Rate(level_ - 1) > 0 && !faster(level_, level_ - 1)) {
        // Not worth its workers: the one below was as good.
        settled_ = level_ - 1;
        phase_ = Phase::kSettled;
        Go(settled_);
      } else if (level_ < top) {
        Go(level_ + 1);
      } else {
        settled_ = level_;
        phase_ = Phase::kSettled;
      }
      // Climbing from above 1 without a rate below: see whether fewer do as
      // well first, once the climb stops at its start.
      if (phase_ == Phase::kSettled && settled_ > 0 && Rate(settled_ - 1) == 0) {
        phase_ = Phase::kTryingBelow;
        Go(settled_ - 1);
      }
      break;
    case Phase::kTryingBelow:
      // Fewer workers win unless the settled count is clearly faster. Each
      // look around that changes nothing waits twice as long for the next.
      if (!faster(settled_, level_)) {
        settled_ = level_;
        recheckPeriods_ = kTuneRecheckPeriods;
      } else {
        recheckPeriods_ = std::min(recheckPeriods_ * 2, kTuneMostRecheckPeriods);
      }
      phase_ = Phase::kSettled;
      Go(settled_);
      break;
    case Phase::kSettled:
      if (chargeDrain_) {
        // Given up at once: clearly slower than the count below was. That
        // one is tried now, and kept unless this one is still clearly faster
        // over the time spent with it (a share that got slower for every
        // count keeps its count).
        periodsSettled_ = 0;
        phase_ = Phase::kTryingBelow;
        Go(level_ - 1);
        break;
      }
      if (++periodsSettled_ < recheckPeriods_) break;
      periodsSettled_ = 0;
      if (settled_ < top) {
        phase_ = Phase::kRecheckAbove;
        Go(settled_ + 1);
      } else if (settled_ > 0) {
        phase_ = Phase::kTryingBelow;
        Go(settled_ - 1);
      }
      break;
    case Phase::kRecheckAbove:
      if (faster(level_, settled_)) {
        settled_ = level_;
        recheckPeriods_ = kTuneRecheckPeriods;
        phase_ = Phase::kClimbing;  // and on, while it helps
        if (level_ < top) Go(level_ + 1);
        break;
      }
      // A count above that was given up at once (it stalled) is looked at
      // again only twice as late as one that was merely no faster.
      if (chargeDrain_) recheckPeriods_ = std::min(recheckPeriods_ * 2, kTuneMostRecheckPeriods);
      if (settled_ > 0) {
        phase_ = Phase::kTryingBelow;
        Go(settled_ - 1);
      } else {
        phase_ = Phase::kSettled;
        Go(settled_);
      }
      break;
  }
}

}  // namespace vt
