/*
 * Starts and stops the worker threads of a read-ahead and keeps a process-wide list of crews, so
 * that one call can stop them all. A crew joins the list when constructed and leaves it in its
 * destructor, after its own stop. Workers note their return in the shared state, which tells Stop
 * which threads it can join without a long wait.
 */
#include "runtime/read_ahead.h"

#include <algorithm>
#include <chrono>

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
  Stop();
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& crews = Registry();
  crews.erase(std::remove(crews.begin(), crews.end(), this), crews.end());
}

void ReadAheadCrew::StartWorkers(int threads, const std::shared_ptr<Shared>& shared,
                                 const std::function<void()>& work) {
  crewShared_ = shared;
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    // Set before any thread starts: a worker that returns at once lowers `running` and marks its
    // own entry.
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
  // Null before any workers start and after a finished stop, so a repeated call does nothing.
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
  std::vector<ReadAheadCrew*> crews;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // Copied so that the registry lock is not held through the stops, which may each wait up to
    // the join limit.
    crews = Registry();
  }
  for (ReadAheadCrew* crew : crews) crew->Stop();
}

}  // namespace vt
